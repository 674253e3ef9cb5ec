// DOS path names over the host file system (paths.cc).
#pragma once

#include <sys/stat.h>

#include <string>

#include "errors.h"
#include "hostdos/dos.h"

namespace hostdos::internal {

// The directory that holds the last component of a DOS name, and that
// component's host name: the existing entry whose upper-cased name equals the
// DOS name upper-cased, or the name as the program spelled it.
struct ResolvedName {
  int dir_fd = -1;  // owned
  std::string name;
  bool exists = false;
  struct stat st {};  // of the entry itself (not followed), when it exists
  ~ResolvedName();
};

// The ASCIZ string at seg:off (at most 128 bytes before the NUL).
bool ReadAsciz(Memory& m, uint16_t seg, uint16_t off, std::string* out);

// Resolves `dos_name`: "C:" dropped, '\' and '/' separators, relative to the
// host current directory. On failure *error is set: 2 or 3 for a name or path
// not there, or what the host said.
bool ResolveDosName(const std::string& dos_name, ResolvedName* out, DosError* error);

// ASCII upper case, as DOS keeps names.
std::string UpperCase(const std::string& s);

}  // namespace hostdos::internal
