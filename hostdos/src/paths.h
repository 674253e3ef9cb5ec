// DOS names as the services take them from the program (paths.cc).
#pragma once

#include <cstdint>

#include "hostdos/dos.h"

namespace hostdos::internal {

// The ASCIZ string at seg:off, at most DosPath::kMaxText bytes before the
// NUL; false when it is longer or not all addressable.
bool ReadAsciz(Memory& m, uint16_t seg, uint16_t off, char out[DosPath::kMaxText + 1]);

// A DOS name made canonical for drive C:: "C:" dropped (another drive is
// path not found), '\' and '/' separators, relative names from the root
// (the current directory of C: is its root), "." and ".." applied. false
// with *error = the DOS error code: 2 for an empty name, 3 for a name that
// ends with a separator or goes above the root.
bool ParseDosName(const char* name, DosPath* out, uint16_t* error);

}  // namespace hostdos::internal
