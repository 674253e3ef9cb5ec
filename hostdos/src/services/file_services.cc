// The file services beyond open, read, write and close: delete (41h), move
// the file pointer (42h), attributes (43h), IOCTL beyond 00h (44h),
// duplicate handles (45h, 46h), rename (56h), file time (57h) and the
// creates that never empty a file (5Ah, 5Bh). Each name goes through the
// current directory and the one name parser; every change on the drive is
// checked against write protection first.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos_name.h"
#include "dos_time.h"
#include "host/host_fd.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos::internal {
namespace {

// The name at seg:off on the drive; a device name or a bad name fails
// with the error in r (devices are not files that these services change).
bool FileName(DosState& s, Regs& r, Memory& m, uint16_t seg, uint16_t off, NameUse use,
              uint8_t* drive, DosPath* path) {
  DeviceName device;
  uint16_t error;
  if (!NameOnDrive(s, m, seg, off, use, drive, path, &device, &error)) {
    SetError(r, error);
    return false;
  }
  if (device != DeviceName::kNone) {
    SetError(r, use == NameUse::kOpen ? dos_error::kFileNotFound : dos_error::kAccessDenied);
    return false;
  }
  return true;
}

}  // namespace

Outcome DeleteFile(DosState& s, Regs& r, Memory& m) {
  uint8_t drive;
  DosPath path;
  if (!FileName(s, r, m, r.ds, r.dx, NameUse::kOpen, &drive, &path)) return Outcome::kDone;
  if (IsWriteProtected(s, drive)) return WriteProtected(s, r.ah());
  DosError e;
  DriveSpan span;
  if (!UseDrive(s, drive).Delete(path, &e)) return Failure(s, r, e);
  return Done(r);
}

namespace {

// A host fd's position; a pipe or a device has none and stays at 0.
bool SeekHost(int fd, uint8_t origin, int32_t offset, uint32_t* pos) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    *pos = 0;
    return true;
  }
  return SeekAsDos(fd, origin, offset, pos);
}

}  // namespace

Outcome MoveFilePointer(DosState& s, Regs& r, Memory&) {
  if (r.al() > 2) return Refused(r, dos_error::kInvalidFunction);
  Handle* h = Lookup(s, r.bx);
  if (!h) return Refused(r, dos_error::kInvalidHandle);
  const int32_t offset = int32_t(uint32_t(r.cx) << 16 | r.dx);
  uint32_t pos = 0;
  if (h->kind == HandleKind::kFile) {
    DosError e;
    DriveSpan span;
    if (!FileDrive(s, *h).Seek(h->id, r.al(), offset, &pos, &e)) return Failure(s, r, e);
  } else if (h->kind == HandleKind::kHost) {
    if (!SeekHost(h->id, r.al(), offset, &pos)) return HostFailure(s, r, errno, HostOp::kRead);
  }
  r.ax = uint16_t(pos);
  r.dx = uint16_t(pos >> 16);
  return Done(r);
}

Outcome FileAttributes(DosState& s, Regs& r, Memory& m) {
  if (r.al() > 1) return NotProvided(s, r, r.al());
  uint8_t n;
  DosPath path;
  if (!FileName(s, r, m, r.ds, r.dx, NameUse::kOpen, &n, &path)) return Outcome::kDone;
  DosError e;
  DriveSpan span;
  Drive& drive = UseDrive(s, n);
  if (r.al() == 0) {
    uint8_t attr;
    if (!drive.GetAttributes(path, &attr, &e)) return Failure(s, r, e);
    r.cx = attr;
    r.ax = attr;  // as DOS leaves it
    return Done(r);
  }
  // A label or the directory bit is never set by 43h.
  if (r.cx & ~uint16_t(file_attribute::kSettable)) return Refused(r, dos_error::kAccessDenied);
  if (IsWriteProtected(s, n)) return WriteProtected(s, r.ah());
  if (!drive.SetAttributes(path, uint8_t(r.cx), &e)) return Failure(s, r, e);
  return Done(r);
}

Outcome DuplicateHandle(DosState& s, Regs& r, Memory&) {
  Handle* h = Lookup(s, r.bx);
  if (!h) return Refused(r, dos_error::kInvalidHandle);
  const int slot = FreeSlot(s);
  if (slot < 0) return Refused(r, dos_error::kTooManyOpenFiles);
  DriveSpan span;  // the copy made and its handle filled
  Handle copy = *h;
  if (h->kind == HandleKind::kFile) {
    DosError e;
    if (!FileDrive(s, *h).Duplicate(h->id, &copy.id, &e)) return Failure(s, r, e);
  }
  s.handles[slot] = copy;
  r.ax = uint16_t(slot);
  return Done(r);
}

// 46h: CX becomes a copy of BX, closed first when it was open.
Outcome ForceDuplicateHandle(DosState& s, Regs& r, Memory&) {
  Handle* h = Lookup(s, r.bx);
  if (!h || r.cx >= kHandleCount) return Refused(r, dos_error::kInvalidHandle);
  if (r.cx == r.bx) return Done(r);
  DriveSpan span;  // the copy made, the handle it replaces closed, and filled
  Handle copy = *h;
  if (h->kind == HandleKind::kFile) {
    DosError e;
    if (!FileDrive(s, *h).Duplicate(h->id, &copy.id, &e)) return Failure(s, r, e);
  }
  if (s.handles[r.cx].kind != HandleKind::kFree) {
    Regs close = r;
    close.bx = r.cx;
    CloseHandle(s, close);
  }
  s.handles[r.cx] = copy;
  return Done(r);
}

namespace {

// The drive a name at seg:off is on (its letter's, else the current one),
// whether that drive is there or not.
int DriveNamed(DosState& s, Memory& m, uint16_t seg, uint16_t off) {
  char two[3] = {0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    const uint8_t* p = m.At(seg, uint16_t(off + i), 1);
    if (!p || !*p) break;
    two[i] = char(*p);
  }
  const int letter = DriveInName(two);
  return letter < 0 ? s.current_drive : letter;
}

}  // namespace

// 56h: within one drive; names on two drives are not the same device (11h),
// whichever of them is there.
Outcome RenameFile(DosState& s, Regs& r, Memory& m) {
  if (DriveNamed(s, m, r.ds, r.dx) != DriveNamed(s, m, r.es, r.di))
    return Refused(r, dos_error::kNotSameDevice);
  uint8_t drive;
  DosPath from, to;
  if (!FileName(s, r, m, r.ds, r.dx, NameUse::kOpen, &drive, &from)) return Outcome::kDone;
  if (!FileName(s, r, m, r.es, r.di, NameUse::kCreate, &drive, &to)) return Outcome::kDone;
  if (IsWriteProtected(s, drive)) return WriteProtected(s, r.ah());
  DosError e;
  DriveSpan span;
  if (!UseDrive(s, drive).Rename(from, to, &e)) return Failure(s, r, e);
  return Done(r);
}

namespace {

// 57h's set: a change through the handle, checked as a write is
// (MayChange). A device keeps no time, and a file or pipe the host gave is
// not the program's to re-date (access denied, as a file DOS will not let
// it change).
Outcome SetFileTime(DosState& s, Regs& r, Handle* h) {
  Behind behind;
  DosError e;
  if (!MayChange(s, h, &behind, &e)) return Failure(s, r, e);
  if (behind == Behind::kDevice) return Done(r);
  if (behind == Behind::kHostFile) return Refused(r, dos_error::kAccessDenied);
  DriveSpan span;
  if (!FileDrive(s, *h).SetFileTime(h->id, r.cx, r.dx, &e)) return Failure(s, r, e);
  return Done(r);
}

// 5Bh, and each try of 5Ah: the file made new, never an existing one.
Outcome CreateNewAt(DosState& s, Regs& r, Memory& m, uint16_t seg, uint16_t off) {
  uint8_t drive;
  DosPath path;
  if (!FileName(s, r, m, seg, off, NameUse::kCreate, &drive, &path)) return Outcome::kDone;
  if (r.cx & (file_attribute::kLabel | file_attribute::kDirectory))
    return Refused(r, dos_error::kAccessDenied);
  const int slot = FreeSlot(s);
  if (slot < 0) return Refused(r, dos_error::kTooManyOpenFiles);
  if (IsWriteProtected(s, drive)) return WriteProtected(s, r.ah());
  FileId file;
  DosError e;
  DriveSpan span;  // the file made and its handle filled
  if (!UseDrive(s, drive).CreateNew(path, uint8_t(r.cx), &file, &e)) return Failure(s, r, e);
  s.handles[slot] = Handle{HandleKind::kFile, 2, false, file};
  s.handles[slot].drive = drive;
  r.ax = uint16_t(slot);
  return Done(r);
}

}  // namespace

Outcome FileDateTime(DosState& s, Regs& r, Memory&) {
  if (r.al() > 1) return NotProvided(s, r, r.al());
  Handle* h = Lookup(s, r.bx);
  if (!h) return Refused(r, dos_error::kInvalidHandle);
  if (r.al() == 1) return SetFileTime(s, r, h);
  if (h->kind == HandleKind::kHost) {  // standard output redirected to a file
    struct stat st;
    if (fstat(h->id, &st) != 0) return HostFailure(s, r, errno, HostOp::kRead);
    PackDosTime(st.st_mtime, &r.cx, &r.dx);
    return Done(r);
  }
  if (h->kind != HandleKind::kFile) {  // a device: its time is now
    PackDosTime(time(nullptr), &r.cx, &r.dx);
    return Done(r);
  }
  DosError e;
  DriveSpan span;
  if (!FileDrive(s, *h).FileTime(h->id, &r.cx, &r.dx, &e)) return Failure(s, r, e);
  return Done(r);
}

// 5Ah: a new file of an 8-hex-digit name in the directory DS:DX names
// (ending in '\' or empty); the name is appended there, and only when the
// file was made: a failure leaves the caller's buffer as it was.
Outcome CreateUniqueFile(DosState& s, Regs& r, Memory& m) {
  char dir[DosPath::kMaxText + 1];
  if (!ReadAsciz(m, r.ds, r.dx, dir)) return Refused(r, dos_error::kPathNotFound);
  const size_t len = std::strlen(dir);
  if (len > 0 && !IsSeparator(dir[len - 1]) && !IsDriveAlone(dir, len))
    return Refused(r, dos_error::kPathNotFound);
  uint8_t* tail = m.At(r.ds, uint16_t(r.dx + len), 13);
  if (!tail || len + 8 > DosPath::kMaxText) return Refused(r, dos_error::kPathNotFound);
  uint8_t was[13];
  std::memcpy(was, tail, sizeof was);
  static uint32_t serial = 0;
  uint32_t seed = uint32_t(time(nullptr)) * 2654435761u + uint32_t(getpid());
  for (int tries = 0; tries < 100; ++tries) {
    char name[13];
    std::snprintf(name, sizeof name, "%08X", (seed + ++serial * 40503u) & 0xFFFFFFFFu);
    std::memcpy(tail, name, 9);
    Outcome o = CreateNewAt(s, r, m, r.ds, r.dx);
    const bool failed = o != Outcome::kDone || (r.flags & kCarryFlag);
    if (failed && o == Outcome::kDone && r.ax == dos_error::kFileExists) {
      r.flags &= ~kCarryFlag;  // that name is taken: the next one
      continue;
    }
    if (failed) std::memcpy(tail, was, sizeof was);
    return o;
  }
  std::memcpy(tail, was, sizeof was);
  return Refused(r, dos_error::kAccessDenied);
}

Outcome CreateNewFile(DosState& s, Regs& r, Memory& m) {
  return CreateNewAt(s, r, m, r.ds, r.dx);
}

// 44h/06h: a file is ready until its end; a device or pipe when a byte waits.
Outcome HandleInputStatus(DosState& s, Regs& r) {
  if (const uint8_t refused = ReadRefused(s, r.bx)) return Refused(r, refused);
  Handle* h = Lookup(s, r.bx);
  bool ready = false;
  if (r.bx == 0 && s.more.lookahead >= 0) {
    ready = true;  // a byte that a look for a key took from the input, 3Fh's first
  } else if (h->kind == HandleKind::kFile) {
    uint32_t at, end;
    DosError e;
    DriveSpan span;
    Drive& drive = FileDrive(s, *h);
    if (!drive.Seek(h->id, 1, 0, &at, &e) || !drive.Seek(h->id, 2, 0, &end, &e) ||
        !drive.Seek(h->id, 0, int32_t(at), &at, &e))
      return Failure(s, r, e);
    ready = at < end;
  } else if (h->kind == HandleKind::kHost || h->kind == HandleKind::kCon) {
    const int fd = h->kind == HandleKind::kCon ? 0 : h->id;
    // The rest of a console line, read from a terminal, waits in DOS; a
    // key typed on handle 0's terminal is seen before any RETURN.
    uint8_t key;
    const bool terminal = isatty(fd);
    ready = (s.console.at < s.console.len && terminal) ||
            (r.bx == 0 && terminal ? KeyTyped(s, false, &key) : InputReady(fd));
  }
  r.set_al(ready ? 0xFF : 0x00);
  return Done(r);
}

Outcome IoctlService(DosState& s, Regs& r) {
  const uint8_t drive = uint8_t(r.bx);  // 08h, 09h: 0 = the current drive, 1 = A:
  switch (r.al()) {
    case 0x01: {  // set device information: only a device's (as 00h tells), DH = 0
      Handle* h = Lookup(s, r.bx);
      if (!h) return Refused(r, dos_error::kInvalidHandle);
      Behind behind;
      DosError e;
      if (!BehindOf(*h, &behind, &e)) return Refused(r, e.plain_code());
      if (behind != Behind::kDevice || (r.dx >> 8) != 0)
        return Refused(r, dos_error::kInvalidFunction);
      return Done(r);
    }
    case 0x06: return HandleInputStatus(s, r);
    case 0x07:  // output status: every handle takes bytes at once
      if (!Lookup(s, r.bx)) return Refused(r, dos_error::kInvalidHandle);
      r.set_al(0xFF);
      return Done(r);
    case 0x08:
    case 0x09:
      if (DriveOfCount(s, drive) < 0) return Refused(r, dos_error::kInvalidDrive);
      if (r.al() == 0x08) r.ax = 1;  // fixed, not removable
      else r.dx = 0;                 // local, not remote
      return Done(r);
  }
  return NotProvided(s, r, r.al());
}

}  // namespace hostdos::internal
