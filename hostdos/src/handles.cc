// The handle services: create, open, close, read, write, device information,
// and the direct console output that goes to handle 1.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"
#include "paths.h"

namespace hostdos::internal {
namespace {

Handle* Lookup(DosState& s, uint16_t h) {
  if (h >= kHandleCount || !s.handles[h].open) return nullptr;
  return &s.handles[h];
}

int FreeSlot(DosState& s) {
  for (int i = 0; i < kHandleCount; ++i)
    if (!s.handles[i].open) return i;
  return -1;
}

// 0 read, 1 write, 2 both; -1 when the host fd is gone.
int AccessOf(const Handle& h) {
  if (h.access >= 0) return h.access;
  int fl = fcntl(h.fd, F_GETFL);
  if (fl < 0) return -1;
  switch (fl & O_ACCMODE) {
    case O_RDONLY: return 0;
    case O_WRONLY: return 1;
    default: return 2;
  }
}

bool ReadOnlyByMode(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool IsNullDevice(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// A host fd of our own never sits at 0, 1 or 2, where handles 0-2 would
// find it when the process was started with one of them closed.
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

Outcome Opened(DosState& s, Regs& r, int slot, int fd, int access) {
  fd = AboveStandard(fd);
  if (fd < 0) return HostFailure(s, r, errno, HostOp::kOpen);
  // Only regular files are DOS files; whatever took the name since it was
  // looked up (a FIFO, a device) is refused. Opening never waits.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  s.handles[slot] = Handle{true, fd, true, access, Device::kHost, false};
  r.ax = uint16_t(slot);
  ClearCarry(r);
  return Outcome::kDone;
}

// The name at DS:DX, resolved; false when it failed (the result is in r, or
// *outcome is kCritical).
bool ResolveAt(DosState& s, Regs& r, Memory& m, ResolvedName* out, Outcome* outcome) {
  std::string name;
  *outcome = Outcome::kDone;
  if (!ReadAsciz(m, r.ds, r.dx, &name)) {
    SetError(r, kErrPathNotFound);
    return false;
  }
  DosError e;
  if (ResolveDosName(name, out, &e)) return true;
  if (e.critical) {
    *outcome = RaiseCritical(s, e.code, e.write, r.ah());
  } else {
    SetError(r, e.code);
  }
  return false;
}

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// A name that stands for no regular file: a link, a directory, a FIFO...
bool NotAFile(const struct stat& st) { return !S_ISREG(st.st_mode); }

}  // namespace

void OpenStandardHandles(DosState& s) {
  for (int i = 0; i < 3; ++i) s.handles[i] = Handle{true, i, false, -1, Device::kHost, false};
  for (int i = 3; i < 5; ++i) {
    int fd = AboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (fd >= 0)
      s.handles[i] = Handle{true, fd, true, 2, i == 3 ? Device::kAux : Device::kPrn, false};
  }
}

void CloseAllHandles(DosState& s) {
  for (Handle& h : s.handles) {
    if (h.open && h.owned) close(h.fd);
    h = Handle{};
  }
}

Outcome CreateFile(DosState& s, Regs& r, Memory& m) {
  if (s.config.write_protect) return RaiseCritical(s, 0x00, true, 0x3C);
  if (r.cx & 0x18) {  // a volume label or a directory is not made here
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  ResolvedName n;
  Outcome o;
  if (!ResolveAt(s, r, m, &n, &o)) return o;
  int slot = FreeSlot(s);
  if (slot < 0) {
    SetError(r, kErrNoHandle);
    return Outcome::kDone;
  }
  const bool read_only = r.cx & 0x01;
  int fd;
  if (n.exists) {
    if (NotAFile(n.st) || ReadOnlyByMode(n.st)) {
      SetError(r, kErrAccessDenied);
      return Outcome::kDone;
    }
    fd = openat(n.dir_fd, n.name.c_str(), O_RDWR | O_TRUNC | kOpenFlags);
    if (fd < 0) return HostFailure(s, r, errno, HostOp::kCreate);
    if (read_only) fchmod(fd, n.st.st_mode & 07555);
  } else {
    fd = openat(n.dir_fd, n.name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags,
                read_only ? 0444 : 0666);
    if (fd < 0) return HostFailure(s, r, errno, HostOp::kCreate);
  }
  return Opened(s, r, slot, fd, 2);
}

Outcome OpenFile(DosState& s, Regs& r, Memory& m) {
  const int access = r.al() & 0x07;
  if (access > 2) {
    SetError(r, kErrInvalidAccess);
    return Outcome::kDone;
  }
  ResolvedName n;
  Outcome o;
  if (!ResolveAt(s, r, m, &n, &o)) return o;
  if (!n.exists) {
    SetError(r, kErrFileNotFound);
    return Outcome::kDone;
  }
  if (NotAFile(n.st) || (access != 0 && ReadOnlyByMode(n.st))) {
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  int slot = FreeSlot(s);
  if (slot < 0) {
    SetError(r, kErrNoHandle);
    return Outcome::kDone;
  }
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd = openat(n.dir_fd, n.name.c_str(), kAccess[access] | kOpenFlags);
  if (fd < 0) return HostFailure(s, r, errno, HostOp::kOpen);
  return Opened(s, r, slot, fd, access);
}

Outcome CloseHandle(DosState& s, Regs& r) {
  Handle* h = Lookup(s, r.bx);
  if (!h) {
    SetError(r, kErrInvalidHandle);
    return Outcome::kDone;
  }
  int fd = h->fd;
  bool owned = h->owned;
  *h = Handle{};
  // The handle is gone whatever the host says; an error is reported plainly.
  if (owned && close(fd) != 0 && errno != EINTR) {
    SetError(r, PlainCode(MapErrno(errno, HostOp::kClose)));
    return Outcome::kDone;
  }
  ClearCarry(r);
  return Outcome::kDone;
}

Outcome ReadHandle(DosState& s, Regs& r, Memory& m) {
  Handle* h = Lookup(s, r.bx);
  int access = h ? AccessOf(*h) : -1;
  if (access < 0) {
    SetError(r, kErrInvalidHandle);
    return Outcome::kDone;
  }
  if (access == 1) {
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  if (r.cx == 0) {
    r.ax = 0;
    ClearCarry(r);
    return Outcome::kDone;
  }
  uint8_t* buf = m.At(r.ds, r.dx, r.cx);
  if (!buf) {
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  if (h->device == Device::kHost && isatty(h->fd)) return ReadConsole(s, h->fd, r, buf, r.cx);
  struct stat st;
  const bool regular = fstat(h->fd, &st) == 0 && S_ISREG(st.st_mode);
  for (;;) {
    if (!regular && !WaitReadable(h->fd)) {
      TakeBreak();
      return Outcome::kBreak;
    }
    ssize_t n = read(h->fd, buf, r.cx);
    if (n >= 0) {
      r.ax = uint16_t(n);
      ClearCarry(r);
      return Outcome::kDone;
    }
    if (errno == EINTR) {
      if (TakeBreak()) return Outcome::kBreak;
      continue;
    }
    if (errno == EAGAIN) {
      WaitReady(h->fd, POLLIN);
      continue;
    }
    return HostFailure(s, r, errno, HostOp::kRead);
  }
}

Outcome WriteHandle(DosState& s, Regs& r, Memory& m) {
  Handle* h = Lookup(s, r.bx);
  int access = h ? AccessOf(*h) : -1;
  if (access < 0) {
    SetError(r, kErrInvalidHandle);
    return Outcome::kDone;
  }
  if (access == 0) {
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  struct stat st;
  if (fstat(h->fd, &st) != 0) return HostFailure(s, r, errno, HostOp::kWrite);
  const bool disk_file = S_ISREG(st.st_mode);
  // Only what is on the drive is write-protected; devices and pipes are not.
  if (disk_file && s.config.write_protect) return RaiseCritical(s, 0x00, true, 0x40);

  if (r.cx == 0) {  // cuts a disk file at the current position
    // A file opened for appending (">>") is at its end for DOS: nothing to cut.
    const int fl = fcntl(h->fd, F_GETFL);
    if (disk_file && !(fl >= 0 && (fl & O_APPEND))) {
      off_t at = lseek(h->fd, 0, SEEK_CUR);
      if (at < 0 || ftruncate(h->fd, at) != 0) return HostFailure(s, r, errno, HostOp::kWrite);
    }
    h->written = true;
    r.ax = 0;
    ClearCarry(r);
    return Outcome::kDone;
  }
  const uint8_t* buf = m.At(r.ds, r.dx, r.cx);
  if (!buf) {
    SetError(r, kErrAccessDenied);
    return Outcome::kDone;
  }
  size_t total = 0;
  while (total < r.cx) {
    ssize_t n = write(h->fd, buf + total, r.cx - total);
    if (n > 0) {
      total += size_t(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) {
      if (total > 0) break;  // the rest is a short count; the break waits
      if (TakeBreak()) return Outcome::kBreak;
      continue;
    }
    if (errno == EAGAIN) {
      WaitReady(h->fd, POLLOUT);
      continue;
    }
    // A full disk is a short count with carry clear, never an error.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    if (total > 0) break;  // changed already: no critical error any more
    return HostFailure(s, r, errno, HostOp::kWrite);
  }
  h->written = true;
  r.ax = uint16_t(total);
  ClearCarry(r);
  return Outcome::kDone;
}

Outcome DeviceInformation(DosState& s, Regs& r) {
  if (r.al() != 0x00) {
    SetError(r, kErrInvalidFunction);
    return Outcome::kDone;
  }
  Handle* h = Lookup(s, r.bx);
  if (!h) {
    SetError(r, kErrInvalidHandle);
    return Outcome::kDone;
  }
  uint16_t info;
  struct stat st;
  if (h->device != Device::kHost) {
    info = 0x80;  // AUX, PRN: character devices that go nowhere
  } else if (fstat(h->fd, &st) != 0) {
    SetError(r, errno == EBADF ? kErrInvalidHandle : PlainCode(MapErrno(errno, HostOp::kOpen)));
    return Outcome::kDone;
  } else if (S_ISCHR(st.st_mode)) {
    info = 0x80;
    if (isatty(h->fd)) info |= 0x03;  // console input and output
    else if (IsNullDevice(st)) info |= 0x04;
  } else {
    info = kDriveC | (h->written ? 0 : 0x40);
  }
  r.dx = info;
  ClearCarry(r);
  return Outcome::kDone;
}

void DirectConsoleOutput(DosState& s, Regs& r) {
  if (uint8_t(r.dx) == 0xFF) {  // console input status: no character waits
    r.set_al(0);
    r.flags |= kZeroFlag;
    return;
  }
  const uint8_t c = uint8_t(r.dx);
  r.set_al(c);
  Handle* h = Lookup(s, 1);
  if (!h) return;
  for (;;) {
    ssize_t n = write(h->fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      WaitReady(h->fd, POLLOUT);
      continue;
    }
    break;
  }
  h->written = true;
}

}  // namespace hostdos::internal
