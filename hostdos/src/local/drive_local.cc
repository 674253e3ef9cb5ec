// The local drive: a host directory (the current directory, or one held by
// an fd of the drive's own) is the root. Names are looked up component by
// component below it without regard to case; files are host files.
#include "local/drive_local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos_name.h"
#include "errors.h"
#include "host/host_fd.h"

namespace hostdos::internal {
namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A directory on the way is never reached through a symbolic link: with no
// "." or ".." left in a DosPath, no component leads outside the root.
constexpr int kWalkFlags = kDirFlags | O_NOFOLLOW;

}  // namespace

int Lookup(int dir, const char* component, char host[kHostName], struct stat* st) {
  if (fstatat(dir, component, st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::strncpy(host, component, kHostName - 1);
    host[kHostName - 1] = 0;
    return 0;
  }
  if (errno != ENOENT) return errno;
  HostDir d(openat(dir, ".", kDirFlags));
  if (d.fd() < 0) return errno;
  while (const char* name = d.Next()) {
    if (!EqualNoCase(name, component)) continue;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::strncpy(host, name, kHostName - 1);
    host[kHostName - 1] = 0;
    return 0;
  }
  return d.error() ? d.error() : ENOENT;
}

Parent::~Parent() {
  if (fd >= 0 && fd != root) close(fd);
}

bool OpenParent(const DosPath& path, Parent* parent, DosError* error) {
  return OpenDirectories(path, path.count - 1, parent, error);
}

bool OpenDirectories(const DosPath& path, int count, Parent* parent, DosError* error) {
  for (int i = 0; i < count; ++i) {
    char host[kHostName];
    struct stat st;
    int err = Lookup(parent->fd, path.part(i), host, &st);
    if (!err && !S_ISDIR(st.st_mode)) err = ENOTDIR;  // a file, a link
    int next = err ? -1 : openat(parent->fd, host, kWalkFlags);
    if (next < 0) {
      if (!err) err = errno;
      // A link put there since the lookup is not followed either (ELOOP).
      *error = (err == ENOENT || err == ENOTDIR || err == ELOOP)
                   ? DosError::Plain(dos_error::kPathNotFound)
                   : MapErrno(err, HostOp::kOpen);
      return false;
    }
    if (parent->fd >= 0 && parent->fd != parent->root) close(parent->fd);
    parent->fd = next;
  }
  return true;
}

namespace {

// Only regular files are DOS files; whatever took the name since it was
// looked up (a FIFO, a device) is refused: opening never waits, and then
// O_NONBLOCK goes (F_SETFL 0: nothing else settable was asked for). A file
// made by O_CREAT|O_EXCL is known to be new and regular (`made`).
bool Opened(int fd, bool made, FileId* file, DosError* error) {
  fd = AboveStandard(fd);
  if (fd < 0) {
    *error = MapErrno(errno, HostOp::kOpen);
    return false;
  }
  if (!made) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      *error = DosError::Plain(dos_error::kAccessDenied);
      return false;
    }
    fcntl(fd, F_SETFL, 0);
  }
  *file = fd;
  return true;
}

// Create's one try: the existing entry emptied, or a new one made. The fd,
// or -1 with *error set, or -1 with *again set when another process made or
// removed the entry between the lookup and the open (then it is looked up
// again: the loser of a race empties the winner's file).
int CreateOnce(int dir, const char* name, bool read_only, bool* made, bool* again,
               DosError* error) {
  char host[kHostName];
  struct stat st;
  int err = Lookup(dir, name, host, &st);
  int fd;
  if (err == 0) {
    if (!S_ISREG(st.st_mode) || ReadOnlyByMode(st)) {
      *error = DosError::Plain(dos_error::kAccessDenied);
      return -1;
    }
    fd = openat(dir, host, O_RDWR | O_TRUNC | kOpenFlags);
    if (fd >= 0 && read_only) fchmod(fd, st.st_mode & 07555);
    *again = fd < 0 && errno == ENOENT;
  } else if (err == ENOENT) {
    // O_EXCL never opens what is there, so no FIFO can make it wait.
    fd = openat(dir, name, O_RDWR | O_CREAT | O_EXCL | (kOpenFlags & ~O_NONBLOCK),
                read_only ? 0444 : 0666);
    *made = fd >= 0;
    *again = fd < 0 && errno == EEXIST;
  } else {
    *error = MapErrno(err, HostOp::kOpen);
    return -1;
  }
  if (fd < 0 && !*again) *error = MapErrno(errno, HostOp::kCreate);
  return fd;
}

}  // namespace

void DirReader::Take(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  error_ = 0;
  len_ = at_ = 0;
  offset_ = 0;
}

bool DirReader::Seek(int64_t offset) {
  len_ = at_ = 0;
  error_ = 0;
  offset_ = offset;
  if (fd_ >= 0 && lseek(fd_, off_t(offset), SEEK_SET) < 0) error_ = errno;
  return error_ == 0;
}

const char* DirReader::Next() {
  if (at_ >= len_) {
    if (fd_ < 0) return nullptr;
    len_ = getdents64(fd_, buf_, size_t(size_));
    at_ = 0;
    if (len_ <= 0) {
      error_ = len_ < 0 ? errno : 0;
      len_ = 0;
      return nullptr;
    }
  }
  // getdents64 fills records laid out as glibc's struct dirent (d_ino,
  // d_off, d_reclen, d_type, d_name), each d_reclen long and 8-aligned.
  static_assert(offsetof(struct dirent, d_off) == 8 && offsetof(struct dirent, d_reclen) == 16 &&
                    offsetof(struct dirent, d_name) == 19,
                "struct dirent is the kernel's dirent64");
  const struct dirent* e = reinterpret_cast<const struct dirent*>(buf_ + at_);
  at_ += e->d_reclen;
  offset_ = e->d_off;
  return e->d_name;
}

// O_PATH: the root is only ever a starting point of the *at calls and the
// disk that fstatvfs asks about, so it needs no read permission of its own,
// as the current directory needs none. Its own path may pass through
// links: whoever names the root chooses it.
LocalDrive::LocalDrive(const char* root)
    : root_(AboveStandard(open(root, O_PATH | O_DIRECTORY | O_CLOEXEC))) {
  if (root_ < 0) root_error_ = errno;
}

LocalDrive::~LocalDrive() {
  if (root_ >= 0) close(root_);
}

bool LocalDrive::Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) {
  Parent dir(root_);
  if (!OpenParent(path, &dir, error)) return false;
  char host[kHostName];
  struct stat st;
  int err = Lookup(dir.fd, path.file(), host, &st);
  if (err) {
    *error = err == ENOENT ? DosError::Plain(dos_error::kFileNotFound)
                           : MapErrno(err, HostOp::kOpen);
    return false;
  }
  if (!S_ISREG(st.st_mode) || (access != 0 && ReadOnlyByMode(st))) {
    *error = DosError::Plain(dos_error::kAccessDenied);
    return false;
  }
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = openat(dir.fd, host, kAccess[access] | kOpenFlags);
  if (fd < 0) {
    *error = MapErrno(errno, HostOp::kOpen);
    return false;
  }
  return Opened(fd, false, file, error) && Keep(*file, file, error);
}

bool LocalDrive::Create(const DosPath& path, uint8_t attribute, FileId* file,
                        DosError* error) {
  Parent dir(root_);
  if (!OpenParent(path, &dir, error)) return false;
  for (int tries = 0;; ++tries) {
    bool made = false, again = false;
    const bool read_only = attribute & file_attribute::kReadOnly;
    int fd = CreateOnce(dir.fd, path.file(), read_only, &made, &again, error);
    if (fd >= 0) return Opened(fd, made, file, error) && Keep(*file, file, error);
    if (!again) return false;
    if (tries == 100) {  // the name keeps changing under us: say so as DOS would
      *error = DosError::Plain(dos_error::kAccessDenied);
      return false;
    }
  }
}

bool LocalDrive::DirectoriesExist(const DosPath& path, DosError* error) {
  Parent dir(root_);
  return OpenParent(path, &dir, error);
}

OpenFile* LocalDrive::FileOf(FileId file, DosError* error) {
  for (OpenFile& f : files_)
    if (f.holders > 0 && f.fd == file) return &f;
  *error = DosError::Plain(dos_error::kInvalidHandle);
  return nullptr;
}

bool LocalDrive::Keep(int fd, FileId* file, DosError* error) {
  for (OpenFile& f : files_) {
    if (f.holders > 0) continue;
    f = OpenFile{fd, 1, 0};
    *file = fd;
    return true;
  }
  close(fd);
  *error = DosError::Plain(dos_error::kTooManyOpenFiles);
  return false;
}

bool LocalDrive::Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got,
                      DosError* error) {
  OpenFile* f = FileOf(file, error);
  if (!f) return false;
  len = WithinDos(f->at, len);  // a DOS file ends at its last position
  *got = 0;
  if (len == 0) return true;
  for (;;) {
    ssize_t n = read(f->fd, buf, len);
    if (n >= 0) {
      *got = uint16_t(n);
      f->at += uint32_t(n);
      return true;
    }
    if (errno == EINTR) continue;
    *error = MapErrno(errno, HostOp::kRead);
    return false;
  }
}

bool LocalDrive::Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
                       DosError* error) {
  OpenFile* f = FileOf(file, error);
  if (!f) return false;
  // Bytes that would take the file past DOS's largest are a full disk.
  len = WithinDos(f->at, len);
  size_t total;
  // A full disk is a short count with carry clear, never an error.
  if (int err = WriteToHost(f->fd, buf, len, false, &total)) {
    *error = MapErrno(err, HostOp::kWrite);
    return false;
  }
  f->at += uint32_t(total);
  *written = uint16_t(total);
  return true;
}

bool LocalDrive::Cut(FileId file, DosError* error) {
  OpenFile* f = FileOf(file, error);
  if (!f) return false;
  if (!CutAsDos(f->fd, f->at)) {
    *error = MapErrno(errno, HostOp::kWrite);
    return false;
  }
  return true;
}

bool LocalDrive::Close(FileId file, DosError* error) {
  OpenFile* f = FileOf(file, error);
  if (!f) return false;
  if (--f->holders > 0) return true;  // a duplicate holds it still
  f->fd = -1;
  if (close(file) != 0 && errno != EINTR) {
    *error = MapErrno(errno, HostOp::kClose);
    return false;
  }
  return true;
}

}  // namespace hostdos::internal
