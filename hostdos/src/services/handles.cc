// The handle services: create, open, close, read, write, device information,
// and the direct console output that goes to handle 1. A handle is a file of
// the drive, a host fd the process was given, or a device of DOS's own.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_fd.h"
#include "host/terminal.h"
#include "services/dos_state.h"
#include "services/paths.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos::internal {

Handle* Lookup(DosState& s, uint16_t h) {
  if (h >= kHandleCount || s.handles[h].kind == HandleKind::kFree) return nullptr;
  return &s.handles[h];
}

int FreeSlot(DosState& s) {
  for (int i = 0; i < kHandleCount; ++i)
    if (s.handles[i].kind == HandleKind::kFree) return i;
  return -1;
}

namespace {

// 0 read, 1 write, 2 both; -1 when the host fd is gone. A host fd's file
// flags are read once.
int AccessOf(Handle& h) {
  if (h.access >= 0) return h.access;
  int fl = fcntl(h.id, F_GETFL);
  if (fl < 0) return -1;
  switch (fl & O_ACCMODE) {
    case O_RDONLY: h.access = 0; break;
    case O_WRONLY: h.access = 1; break;
    default: h.access = 2; break;
  }
  h.append = fl & O_APPEND;
  return h.access;
}

bool IsNullDevice(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

}  // namespace

HostType TypeOf(Handle& h) {
  if (h.type != HostType::kUnknown) return h.type;
  struct stat st;
  if (fstat(h.id, &st) != 0) return HostType::kUnknown;
  if (S_ISREG(st.st_mode)) h.type = HostType::kRegular;
  else if (IsNullDevice(st)) h.type = HostType::kNull;
  else if (S_ISCHR(st.st_mode)) h.type = isatty(h.id) ? HostType::kTerminal : HostType::kDevice;
  else h.type = HostType::kOther;
  return h.type;
}

namespace {

// The name at DS:DX as a path on its drive or a device; false when it
// failed (the error is in r).
bool NameAt(DosState& s, Regs& r, Memory& m, NameUse use, uint8_t* drive, DosPath* path,
            DeviceName* device) {
  uint16_t error;
  if (NameOnDrive(s, m, r.ds, r.dx, use, drive, path, device, &error)) return true;
  SetError(r, error);
  return false;
}

Outcome Opened(DosState& s, Regs& r, int slot, uint8_t drive, FileId file, int access) {
  s.handles[slot] = Handle{HandleKind::kFile, int8_t(access), false, file};
  s.handles[slot].drive = drive;
  return Done(r, uint16_t(slot));
}

// A device named like a file (in a directory that is there): a handle of
// DOS's own, never a host file.
Outcome DeviceOpened(DosState& s, Regs& r, int slot, uint8_t drive, const DosPath& path,
                     DeviceName device, int access) {
  DosError e;
  DriveSpan span;
  if (path.count > 1 && !UseDrive(s, drive).DirectoriesExist(path, &e)) return Failure(s, r, e);
  HandleKind kind = device == DeviceName::kNul   ? HandleKind::kNul
                    : device == DeviceName::kCon ? HandleKind::kCon
                                                 : HandleKind::kNowhere;
  s.handles[slot] = Handle{kind, int8_t(access), false, -1};
  return Done(r, uint16_t(slot));
}

// A read of a host fd: a terminal is DOS's console; anything but a regular
// file is waited for so that Ctrl-Break cuts the wait short. A file ends
// for DOS at its last position.
Outcome ReadHost(DosState& s, Regs& r, int fd, HostType type, uint8_t* buf) {
  if (type == HostType::kTerminal) return ReadConsole(s, fd, r, buf, r.cx);
  uint16_t len = r.cx;
  if (type == HostType::kRegular && !RoomOnHost(fd, false, &len))
    return HostFailure(s, r, errno, HostOp::kRead);
  if (len == 0) return Done(r, 0);
  // A file or /dev/null answers at once; anything else may keep us waiting.
  const bool at_once = type == HostType::kRegular || type == HostType::kNull;
  for (;;) {
    if (!at_once && !WaitReadable(fd)) {
      TakeBreak();
      return Outcome::kBreak;
    }
    ssize_t n = read(fd, buf, len);
    if (n >= 0) return Done(r, uint16_t(n));
    if (errno == EINTR) {
      if (TakeBreak()) return Outcome::kBreak;
      continue;
    }
    if (errno == EAGAIN) {
      WaitReady(fd, POLLIN);
      continue;
    }
    return HostFailure(s, r, errno, HostOp::kRead);
  }
}

// A zero-byte write to a host fd cuts a regular file at its position, except
// one opened for appending (">>"), which DOS sees at the end of the file.
Outcome CutHost(DosState& s, Regs& r, int fd, bool regular, bool append) {
  if (regular && !append) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || !CutAsDos(fd, uint64_t(at))) return HostFailure(s, r, errno, HostOp::kWrite);
  }
  return Done(r, 0);
}

// Writes len bytes to a host fd; the count in r as 40h gives it. A Ctrl-Break
// that cuts the write short is acted on only when honor_break (40h); a
// console service, which does not look for it, writes on and leaves it.
Outcome WriteHost(DosState& s, Regs& r, int fd, const uint8_t* buf, uint16_t len,
                  bool honor_break) {
  size_t total;
  // After some bytes a Ctrl-Break gives a short count, and the break waits.
  int err;
  while ((err = WriteToHost(fd, buf, len, honor_break, &total)) == EINTR)
    if (TakeBreak()) return Outcome::kBreak;
  // A full disk is a short count with carry clear, never an error.
  if (err != 0) return HostFailure(s, r, err, HostOp::kWrite);
  return Done(r, uint16_t(total));
}

// The bytes (none: the cut) through a handle that MayChange let pass.
Outcome PutBytes(DosState& s, Regs& r, Handle& h, const uint8_t* buf, uint16_t len,
                 bool honor_break) {
  DosError e;
  uint16_t written = 0;
  switch (h.kind) {
    case HandleKind::kHost: {  // what it is was learnt by MayChange
      const bool file = TypeOf(h) == HostType::kRegular;
      if (!len) return CutHost(s, r, h.id, file, h.append);
      // What would take a file past DOS's last position is a full disk.
      if (file && !RoomOnHost(h.id, h.append, &len))
        return HostFailure(s, r, errno, HostOp::kWrite);
      return WriteHost(s, r, h.id, buf, len, honor_break);
    }
    case HandleKind::kCon:
      return len ? WriteHost(s, r, 1, buf, len, honor_break) : Done(r, 0);
    case HandleKind::kFile: {
      DriveSpan span;
      Drive& drive = FileDrive(s, h);
      if (len ? !drive.Write(h.id, buf, len, &written, &e) : !drive.Cut(h.id, &e))
        return Failure(s, r, e);
      return Done(r, written);
    }
    default:
      return Done(r, len);  // a device that takes everything
  }
}

}  // namespace

bool BehindOf(Handle& h, Behind* behind, DosError* e) {
  switch (h.kind) {
    case HandleKind::kFile: *behind = Behind::kDriveFile; return true;
    case HandleKind::kHost: break;
    default: *behind = Behind::kDevice; return true;
  }
  switch (TypeOf(h)) {
    case HostType::kUnknown: return *e = MapErrno(errno, HostOp::kOpen), false;
    case HostType::kRegular:
    case HostType::kOther: *behind = Behind::kHostFile; return true;  // 44h: a file
    default: *behind = Behind::kDevice; return true;
  }
}

bool MayChange(DosState& s, Handle* h, Behind* behind, DosError* e) {
  const int access = h ? AccessOf(*h) : -1;
  if (access < 0) return *e = DosError::Plain(dos_error::kInvalidHandle), false;
  if (access == 0) return *e = DosError::Plain(dos_error::kAccessDenied), false;
  if (!BehindOf(*h, behind, e)) return false;
  if (*behind != Behind::kDriveFile) return true;
  s.call_drive = h->drive;  // what INT 24h names
  if (IsWriteProtected(s, h->drive))
    return *e = DosError::Critical(critical_error::kWriteProtect, true), false;
  return true;
}

Outcome Failure(DosState& s, Regs& r, const DosError& e) {
  if (e.critical) return RaiseCritical(s, e.code, e.write, r.ah());
  SetError(r, e.code);
  return Outcome::kDone;
}

void OpenStandardHandles(DosState& s) {
  for (int i = 0; i < 3; ++i) s.handles[i] = Handle{HandleKind::kHost, -1, false, i};
  for (int i = 3; i < 5; ++i) s.handles[i] = Handle{HandleKind::kNowhere, 2, false, -1};
}

void CloseHandles(DosState& s, Handle* table) {
  DriveSpan span;
  for (int i = 0; i < kHandleCount; ++i) {
    DosError e;
    if (table[i].kind == HandleKind::kFile) FileDrive(s, table[i]).Close(table[i].id, &e);
    table[i] = Handle{};
  }
}

void CloseAllHandles(DosState& s) {
  DriveSpan span;
  CloseHandles(s, s.handles);
  ExecState& x = s.exec;
  for (int i = 0; i < x.depth; ++i) CloseHandles(s, x.parents[i].handles);
  for (int i = 0; i < x.resident_count; ++i) {
    DosError e;
    UseDrive(s, x.resident[i].drive).Close(x.resident[i].file, &e);
  }
  x.resident_count = 0;
}

Outcome CreateFile(DosState& s, Regs& r, Memory& m) {
  uint8_t drive;
  DosPath path;
  DeviceName device;
  if (!NameAt(s, r, m, NameUse::kCreate, &drive, &path, &device)) return Outcome::kDone;
  return CreateNamed(s, r, drive, path, device);
}

Outcome CreateNamed(DosState& s, Regs& r, uint8_t drive, const DosPath& path,
                    DeviceName device) {
  int slot = FreeSlot(s);
  if (device != DeviceName::kNone) {  // not on the drive: never write-protected
    if (slot < 0) return Refused(r, dos_error::kTooManyOpenFiles);
    return DeviceOpened(s, r, slot, drive, path, device, 2);
  }
  if (IsWriteProtected(s, drive)) return WriteProtected(s, 0x3C);
  // A volume label or a directory is not made here.
  if (r.cx & (file_attribute::kLabel | file_attribute::kDirectory))
    return Refused(r, dos_error::kAccessDenied);
  if (slot < 0) return Refused(r, dos_error::kTooManyOpenFiles);
  FileId file;
  DosError e;
  DriveSpan span;  // the file made and its handle filled
  if (!UseDrive(s, drive).Create(path, uint8_t(r.cx), &file, &e)) return Failure(s, r, e);
  return Opened(s, r, slot, drive, file, 2);
}

Outcome OpenFile(DosState& s, Regs& r, Memory& m) {
  if ((r.al() & 0x07) > 2) return Refused(r, dos_error::kInvalidAccess);
  uint8_t drive;
  DosPath path;
  DeviceName device;
  if (!NameAt(s, r, m, NameUse::kOpen, &drive, &path, &device)) return Outcome::kDone;
  return OpenNamed(s, r, drive, path, device);
}

Outcome OpenNamed(DosState& s, Regs& r, uint8_t drive, const DosPath& path,
                  DeviceName device) {
  constexpr uint8_t kNoInherit = 0x80;
  const uint8_t mode = r.al();
  const uint8_t access = mode & 0x07;  // 0-2: OpenFile refused the rest
  int slot = FreeSlot(s);
  if (slot < 0) return Refused(r, dos_error::kTooManyOpenFiles);
  if (device != DeviceName::kNone) return DeviceOpened(s, r, slot, drive, path, device, access);
  FileId file;
  DosError e;
  DriveSpan span;  // the file opened and its handle filled
  if (!UseDrive(s, drive).Open(path, access, &file, &e)) return Failure(s, r, e);
  Opened(s, r, slot, drive, file, access);
  s.handles[slot].no_inherit = mode & kNoInherit;
  return Outcome::kDone;
}

Outcome CloseHandle(DosState& s, Regs& r) {
  Handle* h = Lookup(s, r.bx);
  if (!h) return Refused(r, dos_error::kInvalidHandle);
  DriveSpan span;  // the handle freed and its file closed
  const Handle was = *h;
  *h = Handle{};
  // The handle is gone whatever the drive says; an error is reported plainly.
  DosError e;
  if (was.kind == HandleKind::kFile && !FileDrive(s, was).Close(was.id, &e))
    return Refused(r, e.plain_code());
  ClearCarry(r);
  return Outcome::kDone;
}

uint8_t ReadRefused(DosState& s, uint16_t handle) {
  Handle* h = Lookup(s, handle);
  const int access = h ? AccessOf(*h) : -1;
  if (access < 0) return dos_error::kInvalidHandle;
  if (access == 1) return dos_error::kAccessDenied;
  if (h->kind == HandleKind::kCon) {  // and what CON reads: standard input as it is now
    Handle in{HandleKind::kHost, -1, false, 0};
    const int host = AccessOf(in);
    if (host < 0) return dos_error::kInvalidHandle;
    if (host == 1) return dos_error::kAccessDenied;
  }
  return 0;
}

namespace {

// Handle h reads a terminal (a line of the console: ReadConsole).
bool ReadsTerminal(Handle& h) {
  Handle in{HandleKind::kHost, 0, false, 0};
  if (h.kind == HandleKind::kCon) return TypeOf(in) == HostType::kTerminal;
  return h.kind == HandleKind::kHost && TypeOf(h) == HostType::kTerminal;
}

// 3Fh of handle 0 after a look for a key (INT 16h 01h) read a byte of its
// input and kept it: that byte first, then what more waits there without a
// wait (44h/06h's answer). A terminal's line starts with it in ReadConsole.
Outcome ReadAfterLookahead(DosState& s, Regs& r, Memory& m, uint8_t* buf) {
  buf[0] = uint8_t(s.more.lookahead);
  s.more.lookahead = -1;
  Regs status = r, rest = r;
  const bool waits = r.cx > 1 && HandleInputStatus(s, status) == Outcome::kDone &&
                     !(status.flags & kCarryFlag) && status.al() == 0xFF;
  rest.cx = uint16_t(r.cx - 1);
  rest.dx = uint16_t(r.dx + 1);
  if (waits && ReadHandle(s, rest, m) == Outcome::kDone && !(rest.flags & kCarryFlag))
    return Done(r, uint16_t(rest.ax + 1));
  return Done(r, 1);
}

}  // namespace

Outcome ReadHandle(DosState& s, Regs& r, Memory& m) {
  if (const uint8_t refused = ReadRefused(s, r.bx)) return Refused(r, refused);
  Handle* h = Lookup(s, r.bx);
  if (r.cx == 0) return Done(r, 0);
  uint8_t* buf = m.At(r.ds, r.dx, r.cx);
  if (!buf) return Refused(r, dos_error::kAccessDenied);
  if (r.bx == 0 && s.more.lookahead >= 0 && !ReadsTerminal(*h))
    return ReadAfterLookahead(s, r, m, buf);
  switch (h->kind) {
    case HandleKind::kHost:
      return ReadHost(s, r, h->id, TypeOf(*h), buf);
    case HandleKind::kCon: {  // the process's standard input, whatever it is now
      Handle in{HandleKind::kHost, 0, false, 0};
      return ReadHost(s, r, 0, TypeOf(in), buf);
    }
    case HandleKind::kFile: {
      uint16_t got;
      DosError e;
      DriveSpan span;
      if (!FileDrive(s, *h).Read(h->id, buf, r.cx, &got, &e)) return Failure(s, r, e);
      return Done(r, got);
    }
    default:
      return Done(r, 0);  // a device that gives nothing: the end of input
  }
}

Outcome WriteThroughHandle(DosState& s, Regs& r, uint16_t handle, const uint8_t* buf,
                           uint16_t len, Writer writer) {
  Handle* h = Lookup(s, handle);
  Behind behind;
  DosError e;
  const bool console = writer == Writer::kConsole;
  if (!MayChange(s, h, &behind, &e)) return console ? Outcome::kDone : Failure(s, r, e);
  if (len && !buf) return console ? Outcome::kDone : Refused(r, dos_error::kAccessDenied);
  Outcome o = PutBytes(s, r, *h, buf, len, !console);
  if (o == Outcome::kCritical && console) o = Outcome::kDone;  // failed: nothing written
  if (o == Outcome::kDone && !(r.flags & kCarryFlag)) h->written = true;
  return o;
}

void ConsoleOutput(DosState& s, const uint8_t* bytes, uint16_t len) {
  Regs result{};  // a console service has no error return: the result goes nowhere
  WriteThroughHandle(s, result, 1, bytes, len, Writer::kConsole);
}

Outcome WriteHandle(DosState& s, Regs& r, Memory& m) {
  const uint8_t* buf = r.cx ? m.At(r.ds, r.dx, r.cx) : nullptr;
  return WriteThroughHandle(s, r, r.bx, buf, r.cx, Writer::kHandle);
}

// The bits of 44h/00h's device information word (DX).
namespace device_info {
constexpr uint16_t kDevice = 0x80;          // a character device, not a file
constexpr uint16_t kConsoleInput = 0x01;    // devices: the console's input
constexpr uint16_t kConsoleOutput = 0x02;   // devices: the console's output
constexpr uint16_t kNul = 0x04;             // devices: NUL
constexpr uint16_t kNotWritten = 0x40;      // files: not written since opened
constexpr uint16_t kConsole = kDevice | kConsoleInput | kConsoleOutput;
static_assert(kConsole == 0x83 && (kDevice | kNul) == 0x84);
// A file's word: its drive (bits 0-5, 0 = A:; C: for a file the host gave)
// and whether it was written.
static_assert(kDriveLetters <= 0x40);
inline uint16_t OfFile(const Handle& h) { return h.drive | (h.written ? 0 : kNotWritten); }
}  // namespace device_info

Outcome DeviceInformation(DosState& s, Regs& r) {
  namespace di = device_info;
  if (r.al() != 0x00) return IoctlService(s, r);
  Handle* h = Lookup(s, r.bx);
  if (!h) return Refused(r, dos_error::kInvalidHandle);
  uint16_t info;
  if (h->kind == HandleKind::kNowhere) {
    info = di::kDevice;  // AUX, PRN, COMn, LPTn: character devices that go nowhere
  } else if (h->kind == HandleKind::kNul) {
    info = di::kDevice | di::kNul;
  } else if (h->kind == HandleKind::kCon) {
    info = di::kConsole;
  } else if (h->kind == HandleKind::kFile) {
    info = di::OfFile(*h);
  } else {
    switch (TypeOf(*h)) {
      case HostType::kUnknown:
        return Refused(r, errno == EBADF ? dos_error::kInvalidHandle
                                         : MapErrno(errno, HostOp::kOpen).plain_code());
      case HostType::kTerminal: info = di::kConsole; break;
      case HostType::kNull: info = di::kDevice | di::kNul; break;
      case HostType::kDevice: info = di::kDevice; break;
      default: info = di::OfFile(*h); break;  // a file, a pipe
    }
  }
  r.dx = info;
  ClearCarry(r);
  return Outcome::kDone;
}

void DirectConsoleOutput(DosState& s, Regs& r) {
  if (uint8_t(r.dx) == 0xFF) return DirectConsoleInput(s, r);
  const uint8_t c = uint8_t(r.dx);
  r.set_al(c);
  ConsoleOutput(s, &c, 1);
}

}  // namespace hostdos::internal
