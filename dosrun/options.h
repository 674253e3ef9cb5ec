// The command line of dosrun.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cpu.h"
#include "layout.h"

namespace dosrun {

// --drive L:PATH[:ro]: a drive beside C:.
struct DriveOption {
  uint8_t number;     // 0 = A:, never C:
  std::string path;   // a host directory or a FAT12/FAT16 image file
  bool read_only;     // ":ro": write-protected
};

struct Options {
  bool write_protect = false;
  std::map<uint8_t, uint8_t> critical;  // service -> critical-error code
  std::string rom;                      // --rom FILE, empty: host's window
  std::string disk;                     // --disk IMAGE, empty: the host directory
  std::vector<DriveOption> drives;      // each --drive, in order
  bool check_vectors = false;
  bool count_instructions = false;
  bool trace = false;                   // --trace
  std::string trace_file;               // --trace=FILE, empty: standard error
  int break_at = -1;                    // --break-at SERVICE, -1: none
  Cpu cpu = Cpu::k386;                  // --cpu 8086|286
  uint32_t memory_mib = kDefaultMemoryMiB;  // --memory MB
  std::vector<std::string> env;         // each --env as NAME=VALUE, in order
  std::string program;
  std::vector<std::string> args;
};

enum class Parsed { kRun, kHelp, kVersion, kError };

// On kError, *error holds a one-line message without the "dosrun: " prefix:
// "--disk: needs an IMAGE (see dosrun --help)".
Parsed ParseOptions(int argc, char** argv, Options* options, std::string* error);

extern const char kUsage[];    // --help, before its last lines (hostdos/about.h)
extern const char kLicence[];  // --version's, after the version and copyright

}  // namespace dosrun
