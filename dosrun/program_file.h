// Finding and reading the program file: PROGRAM as a DOS user types it
// (any case, no extension), on the host or on the disk, the name it is
// known by in its environment, and files that are certainly no program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drives.h"
#include "hostdos/drive.h"
#include "loader.h"

namespace dosrun {

// What a name without an extension is looked for as, in this order, as
// COMMAND.COM looks for a command.
constexpr const char* kProgramExtensions[] = {".COM", ".EXE"};

// The program file as read, and the name by which it is in its environment.
struct ProgramFile {
  std::vector<uint8_t> bytes;
  std::string dos_name;  // "C:\SUB\PROG.COM"
};

// Reads the program file that `path` names: a file of the host, each
// component found as the local drive finds one (the exact name, else one
// equal to it without regard to case); a path written for a drive of the
// run ("D:\NAME.EXE", "D:NAME.EXE"; "C:..." with --disk) is that file of
// the drive instead. A last component without an extension is NAME.COM, else
// NAME.EXE, else NAME itself. A batch file, a Linux executable or a script
// is refused (kBad). On failure *error is a one-line message without the
// "dosrun: " prefix, naming `path` as given.
//
// A host file outside every drive of the run is named C:\NAME until
// OwnDrive gives it a drive; *outside then holds its host path.
LoadStatus ReadProgram(const std::string& path, const RunDrives& drives, ProgramFile* program,
                       std::string* outside, std::string* error);
// A host program outside every drive of the run gets a drive of its own
// directory, write-protected, at the first letter from D: that no drive
// takes, and its name on it ("E:\PROG.COM"). false when every letter is
// taken or the directory cannot be opened: the name stays as ReadProgram
// gave it (*why says why, for one line).
bool OwnDrive(const std::string& outside, RunDrives* drives, ProgramFile* program,
              std::string* why);

}  // namespace dosrun
