// Host files as the local drive (drive C: as the current directory, or a
// host directory as a drive of its own) names them, for a caller that
// starts from a host path: dosrun's PROGRAM and its --drive directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos {

// Finds `name` in the host directory `dir` (an fd, or AT_FDCWD) as the
// local drive finds each component of a name: the exact name if there is
// one, else the first entry (in directory order) equal to it without
// regard to case. 0 with the host's spelling in `host` (a NUL after it), or
// an errno (ENOENT: none).
constexpr size_t kHostNameBytes = 256;  // NAME_MAX and its NUL
int FindHostName(int dir, const char* name, char host[kHostNameBytes]);

// The name by which a program on a local drive, `drive` (0 = A:) rooted at
// the host directory `root` (nullptr: the current directory, drive C:'s),
// opens the host file `host_path` (the file that the caller has open:
// device `dev`, inode `ino`): "D:\SUB\PROG.COM", each component upper
// case, written to `out` (len bytes with the NUL). false when no name of
// the drive reaches that file: it lies outside the root, a component on
// the way is no 8.3 name (or a symbolic link, which the drive does not
// follow), or the name opens another file.
bool LocalDriveName(const char* root, uint8_t drive, const char* host_path, uint64_t dev,
                    uint64_t ino, char* out, size_t len);

// A host directory as a drive of its own, for Config::drives: the local
// drive rooted at `dir` (held by an fd of its own, opened here), every name,
// search and free space from there, no name, ".." or link reaching outside
// it. At most kDriveLetters are made in a process, each living until the
// process ends. nullptr with an errno in *error when `dir` cannot be opened
// as a directory (ENFILE when all are made).
Drive* DirectoryDrive(const char* dir, int* error);

}  // namespace hostdos
