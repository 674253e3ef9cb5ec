// DOS names as the services take them from the program (paths.cc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/dos.h"

namespace hostdos::internal {

// The ASCIZ string at seg:off, at most DosPath::kMaxText bytes before the
// NUL; false when it is longer or not all addressable.
bool ReadAsciz(Memory& m, uint16_t seg, uint16_t off, char out[DosPath::kMaxText + 1]);

// DOS takes '\' and '/' alike between the components of a name.
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// Whether the n bytes of text are a drive alone ("D:"), after which a name
// goes on with no separator ("D:NAME", from that drive's current directory).
inline bool IsDriveAlone(const char* text, size_t n) { return n == 2 && DriveInName(text) >= 0; }

// DOS's own character devices, named in any directory, with any extension.
enum class DeviceName : uint8_t {
  kNone,     // a file on the drive
  kNul,      // NUL
  kCon,      // CON: the console (host standard input and output)
  kNowhere,  // AUX, PRN, COM1-COM4, LPT1-LPT3: nothing attached
};

// What the name is wanted for: error codes differ (README.md, "Names").
enum class NameUse : uint8_t { kOpen, kCreate };

// A DOS name made canonical for its drive (the name without its drive
// letter, which the caller took off: DriveInName), '\' and '/' separators, "." and ".." applied, each
// component cut to 8.3, names DOS refuses refused, a device name found.
// A relative name is taken from the root: the services first make a name
// absolute from its drive's current directory, 3Bh's (Absolute, for NameOnDrive in
// directory_services.cc); PathOnDrive, for a name given to dosrun, does
// not. false with *error = the DOS error code.
bool ParseDosName(const char* name, NameUse use, DosPath* out, DeviceName* device,
                  uint16_t* error);

}  // namespace hostdos::internal
