// The local drive: drive C: is the host's current directory. Names are looked
// up component by component without regard to case; files are host files.
#include "drive_local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "errors.h"

namespace hostdos::internal {
namespace {

constexpr size_t kHostName = 256;  // NAME_MAX and its NUL
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Upper(*a) != Upper(*b)) return false;
  return *a == *b;
}

DosError Plain(uint8_t code) { return {false, code, false}; }

// Finds `component` in the directory dir: the exact name if there is one,
// else the first entry (in directory order) equal to it without regard to
// case. Returns 0 (found: *host, *st of the entry itself), ENOENT, or
// another errno.
int Lookup(int dir, const char* component, char host[kHostName], struct stat* st) {
  if (fstatat(dir, component, st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::strncpy(host, component, kHostName - 1);
    host[kHostName - 1] = 0;
    return 0;
  }
  if (errno != ENOENT) return errno;
  int fd = openat(dir, ".", kDirFlags);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (!d) {
    int err = errno;
    close(fd);
    return err;
  }
  int result = ENOENT;
  while (struct dirent* e = readdir(d)) {
    if (!EqualNoCase(e->d_name, component)) continue;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (fstatat(dir, e->d_name, st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::strncpy(host, e->d_name, kHostName - 1);
    host[kHostName - 1] = 0;
    result = 0;
    break;
  }
  closedir(d);
  return result;
}

// The directory that holds path's last component: AT_FDCWD for the root,
// else an fd that *dir owns.
struct Parent {
  int fd = AT_FDCWD;
  ~Parent() {
    if (fd >= 0) close(fd);
  }
};

bool OpenParent(const DosPath& path, Parent* parent, DosError* error) {
  for (int i = 0; i + 1 < path.count; ++i) {
    char host[kHostName];
    struct stat st;
    int err = Lookup(parent->fd, path.part(i), host, &st);
    int next = err ? -1 : openat(parent->fd, host, kDirFlags);
    if (next < 0) {
      if (!err) err = errno;
      *error = (err == ENOENT || err == ENOTDIR) ? Plain(3) : MapErrno(err, HostOp::kOpen);
      return false;
    }
    if (parent->fd >= 0) close(parent->fd);
    parent->fd = next;
  }
  return true;
}

bool ReadOnlyByMode(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Only regular files are DOS files; whatever took the name since it was
// looked up (a FIFO, a device) is refused. Opening never waits.
bool Opened(int fd, FileId* file, DosError* error) {
  fd = AboveStandard(fd);
  if (fd < 0) {
    *error = MapErrno(errno, HostOp::kOpen);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = Plain(5);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *file = fd;
  return true;
}

}  // namespace

int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool LocalDrive::Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) {
  Parent dir;
  if (!OpenParent(path, &dir, error)) return false;
  char host[kHostName];
  struct stat st;
  int err = Lookup(dir.fd, path.file(), host, &st);
  if (err) {
    *error = err == ENOENT ? Plain(2) : MapErrno(err, HostOp::kOpen);
    return false;
  }
  if (!S_ISREG(st.st_mode) || (access != 0 && ReadOnlyByMode(st))) {
    *error = Plain(5);
    return false;
  }
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = openat(dir.fd, host, kAccess[access] | kOpenFlags);
  if (fd < 0) {
    *error = MapErrno(errno, HostOp::kOpen);
    return false;
  }
  return Opened(fd, file, error);
}

bool LocalDrive::Create(const DosPath& path, uint8_t attribute, FileId* file,
                        DosError* error) {
  Parent dir;
  if (!OpenParent(path, &dir, error)) return false;
  const bool read_only = attribute & 0x01;
  char host[kHostName];
  struct stat st;
  int err = Lookup(dir.fd, path.file(), host, &st);
  int fd;
  if (err == 0) {
    if (!S_ISREG(st.st_mode) || ReadOnlyByMode(st)) {
      *error = Plain(5);
      return false;
    }
    fd = openat(dir.fd, host, O_RDWR | O_TRUNC | kOpenFlags);
    if (fd >= 0 && read_only) fchmod(fd, st.st_mode & 07555);
  } else if (err == ENOENT) {
    fd = openat(dir.fd, path.file(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags,
                read_only ? 0444 : 0666);
  } else {
    *error = MapErrno(err, HostOp::kOpen);
    return false;
  }
  if (fd < 0) {
    *error = MapErrno(errno, HostOp::kCreate);
    return false;
  }
  return Opened(fd, file, error);
}

bool LocalDrive::Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got,
                      DosError* error) {
  for (;;) {
    ssize_t n = read(file, buf, len);
    if (n >= 0) {
      *got = uint16_t(n);
      return true;
    }
    if (errno == EINTR) continue;
    *error = MapErrno(errno, HostOp::kRead);
    return false;
  }
}

bool LocalDrive::Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
                       DosError* error) {
  size_t total = 0;
  while (total < len) {
    ssize_t n = write(file, buf + total, len - total);
    if (n > 0) {
      total += size_t(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // A full disk is a short count with carry clear, never an error.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    if (total > 0) break;  // changed already: no critical error any more
    *error = MapErrno(errno, HostOp::kWrite);
    return false;
  }
  *written = uint16_t(total);
  return true;
}

bool LocalDrive::Cut(FileId file, DosError* error) {
  off_t at = lseek(file, 0, SEEK_CUR);
  if (at < 0 || ftruncate(file, at) != 0) {
    *error = MapErrno(errno, HostOp::kWrite);
    return false;
  }
  return true;
}

bool LocalDrive::Close(FileId file, DosError* error) {
  if (close(file) != 0 && errno != EINTR) {
    *error = MapErrno(errno, HostOp::kClose);
    return false;
  }
  return true;
}

}  // namespace hostdos::internal
