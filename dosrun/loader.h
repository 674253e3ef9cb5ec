// Loads a program image (MZ or COM) and builds its PSP, environment and arena.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "hostdos/drive.h"
#include "layout.h"
#include "machine.h"

namespace dosrun {

struct ProgramStart {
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

// Puts the image `file` (of `path`, for the messages) in memory with its
// PSP (holding `tail`, made by CommandTail), its environment block
// (environment.h) and DOS's memory arena over conventional memory, where
// PlaceProgram puts them for that environment; an MZ image at place.load,
// a COM image at place.psp:0100.
LoadStatus LoadProgram(const std::string& path, const std::vector<uint8_t>& file,
                       const std::string& environment, const std::string& tail,
                       Machine& machine, ProgramStart* entry, std::string* error);

// The command tail of args (" A B", an argument with a blank or a tab in it
// quoted as DOS's C libraries read it: "two words"), or false when it
// exceeds 126 bytes.
bool CommandTail(const std::vector<std::string>& args, std::string* tail);

}  // namespace dosrun
