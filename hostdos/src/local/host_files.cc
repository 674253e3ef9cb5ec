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

// "C:" and, for each component of `rest` (a host path below the current
// directory, components separated by '/'), a backslash and the component
// upper-cased; false for a component that is no 8.3 name or a name longer
// than DOS takes.
bool DriveCName(const char* rest, char name[DosPath::kMaxText + 1]) {
  size_t at = 0;
  name[at++] = 'C';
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

}  // namespace

bool LocalDriveName(const char* host_path, uint64_t dev, uint64_t ino, char* out, size_t len) {
  char real[PATH_MAX], root[PATH_MAX];
  if (!realpath(host_path, real) || !getcwd(root, sizeof root)) return false;
  const size_t n = std::strlen(root);
  const bool top = n == 1;  // the current directory is "/"
  if (!top && (std::strncmp(real, root, n) != 0 || real[n] != '/')) return false;
  char name[DosPath::kMaxText + 1];
  if (!DriveCName(real + (top ? 1 : n + 1), name) || std::strlen(name) + 1 > len) return false;
  // The name as a program's 3Dh would open it.
  DosPath path;
  uint8_t code;
  if (!PathOnDriveC(name, &path, &code)) return false;
  internal::LocalDrive drive;  // 66 KiB of search buffers on the stack; Open uses none
  FileId file;
  DosError error;
  if (!drive.Open(path, 0, &file, &error)) return false;
  struct stat st;
  const bool same = fstat(file, &st) == 0 && uint64_t(st.st_dev) == dev &&
                    uint64_t(st.st_ino) == ino;
  drive.Close(file, &error);
  if (same) std::memcpy(out, name, std::strlen(name) + 1);
  return same;
}

}  // namespace hostdos
