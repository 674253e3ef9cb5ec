// Loads a program file (MZ or COM image) and builds its PSP and environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "hostdos/drive.h"
#include "layout.h"
#include "machine.h"

namespace dosrun {

struct Entry {
  uint16_t cs, ip, ss, sp;
  uint16_t paragraphs;  // the program's memory block, its PSP first
  ProgramPlace place;   // where its environment, PSP and image lie
};

// Exit code for dosrun when loading fails.
enum class LoadStatus {
  kOk = 0,
  kMissing = exit_code::kNoProgram,
  kBad = exit_code::kBadProgram,
};

// The program file as read, and the name by which it is in its environment.
struct ProgramFile {
  std::vector<uint8_t> bytes;
  std::string dos_name;  // "C:\SUB\PROG.COM"
};

// Reads the program file: `path` on the host; with a disk (--disk), a path
// written for drive C: ("C:\NAME.EXE", "C:NAME.EXE") is that file of the
// disk instead. On failure *error is a one-line message without the
// "dosrun: " prefix.
LoadStatus ReadProgram(const std::string& path, hostdos::Drive* disk, ProgramFile* program,
                       std::string* error);

// Puts the image `file` (of `path`, for the messages) in memory with its
// PSP (holding `tail`, made by CommandTail), its environment block
// (environment.h) and DOS's memory arena over conventional memory, where
// PlaceProgram puts them for that environment; an MZ image at place.load,
// a COM image at place.psp:0100.
LoadStatus LoadProgram(const std::string& path, const std::vector<uint8_t>& file,
                       const std::string& environment, const std::string& tail,
                       Machine& machine, Entry* entry, std::string* error);

// The command tail of args (" A B"), or false when it exceeds 126 bytes.
bool CommandTail(const std::vector<std::string>& args, std::string* tail);

}  // namespace dosrun
