// What the services beyond files and handles keep between calls (part of
// DosState; services.cc and the modules it calls use it).
#pragma once

#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos::internal {

// The last failure, as 59h reports it.
struct ExtendedError {
  uint16_t code = 0;
  uint8_t error_class = 0;  // BH
  uint8_t action = 0;       // BL
  uint8_t locus = 0;        // CH
};

// The directories of the last 4Eh searches, which 4Fh goes on in: the DTA
// keeps a slot number and the entry to go on from.
constexpr int kSearchSlots = 8;
struct SearchSlot {
  bool root = true;  // the root directory (then `dir` is not used)
  DosPath dir;
  SearchPlace place{0, 0};  // where its last call left it (the DTA keeps the index)
};

struct ServiceState {
  uint16_t current_psp = 0;  // 50h/51h/62h
  ExtendedError last_error;
  bool break_checking = false;  // 33h: BREAK ON
  bool verify = false;          // 54h, 2Eh
  // The current directory of C: below its root, components ended by NUL
  // as in DosPath; count 0 is the root.
  DosPath cwd{};
  SearchSlot searches[kSearchSlots];
  uint8_t next_search = 0;
  // The console services ended a line at a CR: an LF right after it is
  // part of that end (CR LF text).
  bool after_cr = false;
  // A byte of standard input that a look for a waiting key read ahead
  // (-1: none); every console read takes it first.
  int lookahead = -1;
};

}  // namespace hostdos::internal
