// Host files as the local drive (drive C: as the current directory) names
// them, for a caller that starts from a host path: dosrun's PROGRAM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostdos {

// Finds `name` in the host directory `dir` (an fd, or AT_FDCWD) as the
// local drive finds each component of a name: the exact name if there is
// one, else the first entry (in directory order) equal to it without
// regard to case. 0 with the host's spelling in `host` (a NUL after it), or
// an errno (ENOENT: none).
constexpr size_t kHostNameBytes = 256;  // NAME_MAX and its NUL
int FindHostName(int dir, const char* name, char host[kHostNameBytes]);

// The name by which a program on the local drive opens the host file
// `host_path` (the file that the caller has open: device `dev`, inode
// `ino`): "C:\SUB\PROG.COM", each component upper case, written to `out`
// (len bytes with the NUL). false when no name of the drive reaches that
// file: it lies outside the current directory, a component on the way is
// no 8.3 name (or a symbolic link, which the drive does not follow), or
// the name opens another file.
bool LocalDriveName(const char* host_path, uint64_t dev, uint64_t ino, char* out, size_t len);

}  // namespace hostdos
