// Host paths made names of the local drive (hostdos/host_files.h), by the
// drive's own lookup and 8.3 rules.
#include "hostdos/host_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dos_name.h"
#include "local/drive_local.h"

namespace hostdos {

int FindHostName(int dir, const char* name, char host[kHostNameBytes]) {
  static_assert(kHostNameBytes == internal::kHostName);
  struct stat st;
  return internal::Lookup(dir, name, host, &st);
}

namespace {

// "D:" and, for each component of `rest` (a host path below the drive's
// root, components separated by '/'), a backslash and the component
// upper-cased; false for a component that is no 8.3 name or a name longer
// than DOS takes.
bool DriveName(uint8_t drive, const char* rest, char name[DosPath::kMaxText + 1]) {
  size_t at = 0;
  name[at++] = char('A' + drive);
  name[at++] = ':';
  while (*rest) {
    const char* end = std::strchr(rest, '/');
    const size_t len = end ? size_t(end - rest) : std::strlen(rest);
    char part[16];
    if (len >= sizeof part) return false;
    std::memcpy(part, rest, len);
    part[len] = 0;
    if (!internal::IsStrict83(part) || at + 1 + len > size_t(DosPath::kMaxText)) return false;
    name[at++] = '\\';
    for (size_t i = 0; i < len; ++i) name[at++] = internal::UpperAscii(part[i]);
    rest += len + (end ? 1 : 0);
  }
  name[at] = 0;
  return at > 2;
}

// Whether path on the drive opens the file dev, ino. The drive is a local
// one, 66 KiB of search buffers on the caller's stack; Open uses none.
bool OpensFile(internal::LocalDrive& drive, const DosPath& path, uint64_t dev, uint64_t ino) {
  FileId file;
  DosError error;
  if (!drive.Open(path, 0, &file, &error)) return false;
  struct stat st;
  const bool same = fstat(file, &st) == 0 && uint64_t(st.st_dev) == dev &&
                    uint64_t(st.st_ino) == ino;
  drive.Close(file, &error);
  return same;
}

}  // namespace

bool LocalDriveName(const char* root_dir, uint8_t drive_number, const char* host_path,
                    uint64_t dev, uint64_t ino, char* out, size_t len) {
  char real[PATH_MAX], root[PATH_MAX];
  if (!realpath(host_path, real) ||
      !(root_dir ? realpath(root_dir, root) : getcwd(root, sizeof root)))
    return false;
  const size_t n = std::strlen(root);
  const bool top = n == 1;  // the root is "/"
  if (!top && (std::strncmp(real, root, n) != 0 || real[n] != '/')) return false;
  char name[DosPath::kMaxText + 1];
  if (!DriveName(drive_number, real + (top ? 1 : n + 1), name) || std::strlen(name) + 1 > len)
    return false;
  // The name as a program's 3Dh would open it.
  uint8_t letter, code;
  DosPath path;
  if (!PathOnDrive(name, &letter, &path, &code)) return false;
  bool same;
  if (root_dir) {
    internal::LocalDrive drive(root_dir);
    same = OpensFile(drive, path, dev, ino);
  } else {
    internal::LocalDrive drive;  // the current directory, as the Dos's own drive
    same = OpensFile(drive, path, dev, ino);
  }
  if (same) std::memcpy(out, name, std::strlen(name) + 1);
  return same;
}

}  // namespace hostdos
