// What the services beyond files and handles keep between calls (part of
// DosState; services.cc and the modules it calls use it).
#pragma once

#include <cstdint>

#include "hostdos/dos.h"

namespace hostdos::internal {

// The last failure, as 59h reports it.
struct ExtendedError {
  uint16_t code = 0;
  uint8_t error_class = 0;  // BH
  uint8_t action = 0;       // BL
  uint8_t locus = 0;        // CH
};

// The directories that 4Eh searches are in, which 4Fh goes on in: the DTA
// keeps a slot number, the slot's serial and the entry to go on from.
// Searches of one directory share its slot; a ninth directory takes the
// slot used longest ago under a new serial, and a DTA of the old one then
// finds no more files (never names of another directory).
constexpr int kSearchSlots = kSearches;
constexpr uint32_t kSearchSerials = 1u << 24;  // what the DTA has room for
struct SearchSlot {
  uint8_t drive = kDriveC;  // the directory's drive (0 = A:)
  bool root = true;  // the root directory (then `dir` is not used)
  DosPath dir;
  uint32_t serial = 0;      // 0: never given to a directory
  uint32_t used = 0;        // the search clock at its last 4Eh or 4Fh
};

struct ServiceState {
  uint16_t current_psp = 0;  // 50h/51h/62h
  ExtendedError last_error;
  bool break_checking = false;  // 33h: BREAK ON
  bool verify = false;          // 54h, 2Eh
  SearchSlot searches[kSearchSlots];
  uint32_t search_serial = 0;  // the last serial given, below kSearchSerials
  uint32_t search_clock = 0;
  // The console services ended a line at a CR: an LF right after it is
  // part of that end (CR LF text).
  bool after_cr = false;
  // A byte of standard input that a look for a waiting key read ahead
  // (-1: none); every console read takes it first.
  int lookahead = -1;
};

}  // namespace hostdos::internal
