// Loads a program file (MZ or COM image) and builds its PSP and environment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "hostdos/drive.h"
#include "machine.h"

namespace dosrun {

struct Entry {
  uint16_t cs, ip, ss, sp;
  uint16_t paragraphs;  // the program's memory block, its PSP first
};

// Exit code for dosrun when loading fails.
enum class LoadStatus {
  kOk = 0,
  kMissing = exit_code::kNoProgram,
  kBad = exit_code::kBadProgram,
};

// Puts the program at kLoadSeg (MZ) or kPspSeg:0100 (COM), with the PSP
// (holding `tail`, made by CommandTail) at kPspSeg and the environment at
// kEnvSeg, and DOS's memory arena over conventional memory. The program
// file is `path` on the host; with a disk (--disk), a path written for
// drive C: ("C:\NAME.EXE", "C:NAME.EXE") is that file of the disk instead.
// On failure *error is a one-line message without the "dosrun: " prefix.
LoadStatus LoadProgram(const std::string& path, hostdos::Drive* disk, const std::string& tail,
                       Machine& machine, Entry* entry, std::string* error);

// The command tail of args (" A B"), or false when it exceeds 126 bytes.
bool CommandTail(const std::vector<std::string>& args, std::string* tail);

}  // namespace dosrun
