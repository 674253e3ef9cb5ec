// DOS path names over the host file system: drive prefix, separators, and
// the case-insensitive lookup of each component.
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace hostdos::internal {
namespace {

constexpr size_t kMaxName = 128;

// Finds `component` in the directory dir_fd: the exact name if there is one,
// else the first entry (in directory order) equal to it upper-cased.
// Returns 0 (found, *host set), ENOENT, or another errno.
int Lookup(int dir_fd, const std::string& component, std::string* host, struct stat* st) {
  if (fstatat(dir_fd, component.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) {
    *host = component;
    return 0;
  }
  if (errno != ENOENT) return errno;
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    return err;
  }
  const std::string wanted = UpperCase(component);
  int result = ENOENT;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (UpperCase(name) != wanted) continue;
    if (fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    *host = name;
    result = 0;
    break;
  }
  closedir(dir);
  return result;
}

DosError NotThere(uint8_t code) { return {false, code, false}; }

}  // namespace

ResolvedName::~ResolvedName() {
  if (dir_fd >= 0) close(dir_fd);
}

std::string UpperCase(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

bool ReadAsciz(Memory& m, uint16_t seg, uint16_t off, std::string* out) {
  out->clear();
  for (size_t i = 0; i < kMaxName; ++i) {
    const uint8_t* p = m.At(seg, uint16_t(off + i), 1);
    if (!p) return false;
    if (*p == 0) return true;
    out->push_back(char(*p));
  }
  return false;
}

bool ResolveDosName(const std::string& dos_name, ResolvedName* out, DosError* error) {
  std::string name = dos_name;
  if (name.size() >= 2 && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') {
      *error = NotThere(3);
      return false;
    }
    name.erase(0, 2);
  }
  const bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (part.empty()) {
    // "" or a name that ends with a separator names no file.
    *error = NotThere(parts.empty() && !absolute ? 2 : 3);
    return false;
  }
  int dir = open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = MapErrno(errno, HostOp::kOpen);
    return false;
  }
  for (const std::string& p : parts) {
    std::string host;
    struct stat st;
    int err = (p == "." || p == "..") ? 0 : Lookup(dir, p, &host, &st);
    if (p == "." || p == "..") host = p;
    int next = err ? -1 : openat(dir, host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      if (!err) err = errno;
      close(dir);
      *error = (err == ENOENT || err == ENOTDIR) ? NotThere(3) : MapErrno(err, HostOp::kOpen);
      return false;
    }
    close(dir);
    dir = next;
  }
  out->dir_fd = dir;
  int err = Lookup(dir, part, &out->name, &out->st);
  if (err == 0) {
    out->exists = true;
    return true;
  }
  if (err != ENOENT) {
    *error = MapErrno(err, HostOp::kOpen);
    return false;
  }
  out->exists = false;
  out->name = part;
  return true;
}

}  // namespace hostdos::internal
