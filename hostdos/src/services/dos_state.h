// What the service modules of hostdos share: the state of one Dos and the
// entry points of each module (the terminal and Ctrl-Break are the host's:
// host/terminal.h).
#pragma once

#include <cstdint>

#include "errors.h"
#include "hostdos/dos.h"
#include "hostdos/words.h"  // the words in the caller's memory
#include "services/service_state.h"

namespace hostdos::internal {

constexpr int kHandleCount = kDriveFiles;  // DOS's job file table

// What a handle stands for.
enum class HandleKind : uint8_t {
  kFree,
  kHost,    // a host fd the process was given (standard handles 0-2)
  kFile,    // a file of the drive
  kNowhere, // AUX, PRN, COMn, LPTn: a character device with nothing attached
  kNul,     // NUL
  kCon,     // CON: reads host standard input, writes host standard output
};

// What a host fd is, learnt (by fstat) at the first service that needs it
// and kept: the fds a process is given do not change under it.
enum class HostType : uint8_t {
  kUnknown,
  kRegular,   // a file: on the drive for write protection, cut by a 0-byte write
  kTerminal,  // DOS's console
  kNull,      // /dev/null
  kDevice,    // another character device
  kOther,     // a pipe, a socket
};

struct Handle {
  HandleKind kind = HandleKind::kFree;
  int8_t access = -1;    // 0 read, 1 write, 2 both; -1: ask the host fd (once)
  bool written = false;  // 44h/00h bit 6 is set until the first write
  int id = -1;           // the host fd (kHost) or the drive's FileId (kFile)
  uint8_t drive = kDriveC;  // kFile: the drive whose file it is (0 = A:)
  HostType type = HostType::kUnknown;  // kHost
  bool append = false;   // kHost opened for appending (">>"); known with access
  bool no_inherit = false;  // opened with 80h in 3Dh's mode: a child gets no copy
};

// The console line (up to 127 characters and CR LF) not yet handed over.
constexpr size_t kConsoleLine = 127;
struct PendingLine {
  uint8_t bytes[kConsoleLine + 2];
  uint8_t at = 0, len = 0;
};

// A parent that waits in 4Bh for its child (exec.cc): what it gets back.
struct ExecParent {
  uint16_t psp;
  Regs regs;  // as at its 4Bh
  uint16_t dta_seg, dta_off;
  Handle handles[kHandleCount];
};
// The programs that may wait for a child at once; one more 4Bh is refused
// as DOS refuses one without memory (8).
constexpr int kExecDepth = 32;
// The drive's files that programs kept resident (31h) hold open, closed at
// the run's end.
constexpr int kResidentFiles = 4 * kHandleCount;
struct ResidentFile {
  uint8_t drive;
  FileId file;
};
struct ExecState {
  ExecParent parents[kExecDepth];
  int depth = 0;
  uint16_t caller_ss = 0, caller_sp = 0;  // at the INT 21h that runs now
  Entry entry{};
  uint16_t return_code = 0;  // 4Dh: AH how the last child ended, AL its code
  ResidentFile resident[kResidentFiles];
  int resident_count = 0;
};

// One drive letter: the Drive behind it, and what DOS keeps for it.
struct DriveState {
  Drive* drive = nullptr;  // nullptr: no drive of that letter
  bool write_protect = false;
  // Its current directory below its root, components ended by NUL as in
  // DosPath; count 0 is the root (3Bh changes it, 47h tells it).
  DosPath cwd{};
};

// What the services know of a drive is a Drive; which kind of disk drive
// C: is only dos.cc knows, which makes it.
struct DosState {
  Config config;
  DriveState drives[kDriveLetters];  // by number, 0 = A:
  uint8_t current_drive = kDriveC;   // 0Eh sets it, 19h tells it
  // The drive the call that runs works on (its name's, its handle's, the
  // current one at first): the drive INT 24h's AL names.
  uint8_t call_drive = kDriveC;
  CriticalError critical{};
  int exit_code = 0;
  uint16_t dta_seg = 0, dta_off = 0x80;
  Handle handles[kHandleCount];
  PendingLine console;  // the rest of a console line not yet read
  struct {
    bool happened = false;
    Unprovided what{};
  } not_provided;  // of the call that runs now
  CommandNote command_note;  // of the 4Bh that runs now
  ServiceState more;  // what the services of services.cc and its modules keep
  ExecState exec;
};

// The drive of number n (0 = A:), nullptr when there is none.
inline DriveState* DriveAt(DosState& s, int n) {
  return n >= 0 && n < kDriveLetters && s.drives[n].drive ? &s.drives[n] : nullptr;
}
// A drive as DL, BL and the drive byte of an FCB or a DTA count them (1 =
// A:, 0 the current drive): its number, or -1 when there is no such
// drive. The one home of that count.
inline int DriveOfCount(DosState& s, uint8_t count) {
  const int n = count == 0 ? s.current_drive : count - 1;
  return DriveAt(s, n) ? n : -1;
}
constexpr uint8_t CountOfDrive(uint8_t n) { return uint8_t(n + 1); }
// The drive that the call works on from here (INT 24h's AL names it): the
// one of a name, or of a handle's file.
inline Drive& UseDrive(DosState& s, uint8_t n) {
  s.call_drive = n;
  return *s.drives[n].drive;
}
inline Drive& FileDrive(DosState& s, const Handle& h) { return UseDrive(s, h.drive); }

// Results (dos.cc; Failure in handles.cc).
inline void SetError(Regs& r, uint16_t code) {
  r.ax = code;
  r.flags |= kCarryFlag;
}
inline void ClearCarry(Regs& r) { r.flags &= ~kCarryFlag; }
// A service's two plain ends: refused (carry, AX = code) and done (carry
// clear; AX = ax where the service gives one).
inline Outcome Refused(Regs& r, uint16_t code) {
  SetError(r, code);
  return Outcome::kDone;
}
inline Outcome Done(Regs& r) {
  ClearCarry(r);
  return Outcome::kDone;
}
inline Outcome Done(Regs& r, uint16_t ax) {
  r.ax = ax;
  return Done(r);
}
Outcome RaiseCritical(DosState& s, uint8_t code, bool write, uint8_t service);
// Whether drive n is write-protected (Config::write_protect for C:).
inline bool IsWriteProtected(const DosState& s, uint8_t n) { return s.drives[n].write_protect; }
// A write-protected disk, met by `service` before it changed anything.
inline Outcome WriteProtected(DosState& s, uint8_t service) {
  return RaiseCritical(s, critical_error::kWriteProtect, true, service);
}
// DOS's answer to what hostdos does not provide (carry, AX = 1), noted for
// Dos::LastCallNotProvided: the service r.ah(), or its `subfunction`.
Outcome NotProvided(DosState& s, Regs& r, int subfunction);
// A host error of a service that has changed nothing yet: carry + code, or
// kCritical.
Outcome HostFailure(DosState& s, Regs& r, int err, HostOp op);
// The same for an error a drive reported.
Outcome Failure(DosState& s, Regs& r, const DosError& e);

// console_services.cc: a key typed on the terminal of handle 0, seen in
// key mode (before any RETURN) and kept as the look ahead for the next
// read; a Ctrl-C typed is the key 03h where `break_is_key`.
bool KeyTyped(DosState& s, bool break_is_key, uint8_t* key);

// handles.cc
// The handle h when it is open, else nullptr.
Handle* Lookup(DosState& s, uint16_t h);
// What the host fd of h (kHost) is, learnt once; kUnknown (errno set)
// when fstat fails.
HostType TypeOf(Handle& h);
// The lowest free handle, -1 when all are taken.
int FreeSlot(DosState& s);
void OpenStandardHandles(DosState& s);
// Every file of every program, the waiting parents' and the residents' too:
// the run's end.
void CloseAllHandles(DosState& s);
// The files of the program that runs (a child's end).
void CloseHandles(DosState& s, Handle* table);
Outcome CreateFile(DosState& s, Regs& r, Memory& m);     // 3Ch
Outcome OpenFile(DosState& s, Regs& r, Memory& m);       // 3Dh
Outcome CloseHandle(DosState& s, Regs& r);               // 3Eh
Outcome ReadHandle(DosState& s, Regs& r, Memory& m);     // 3Fh
// The check of every read through a handle, before anything is read or
// waited for: 3Fh, 44h/06h, and each console read of handle 0 (01h, 07h,
// 08h, 0Ah, 0Bh, 0Ch, INT 16h). 0 when the handle is open and its access
// mode allows reading (for CON, standard input's too); else the DOS error
// 3Fh answers (6 invalid handle, 5 access denied). A console service, with
// no error return, reads such a handle as the end of input.
uint8_t ReadRefused(DosState& s, uint16_t handle);
// file_services.cc: 44h/06h, whether a byte of handle BX waits (AL = FFh),
// also what 0Bh and INT 16h find on handle 0.
Outcome HandleInputStatus(DosState& s, Regs& r);
Outcome WriteHandle(DosState& s, Regs& r, Memory& m);    // 40h
Outcome DeviceInformation(DosState& s, Regs& r);         // 44h
void DirectConsoleOutput(DosState& s, Regs& r);          // 06h (DL = FFh: input)

// What stands behind a handle, for the services that change a file through
// one. What the user's shell opened is not the program's disk: write
// protection covers the drive's files only, and a standard handle the host
// gave stays as the host gave it (its own access mode still holds).
enum class Behind : uint8_t {
  kDriveFile,  // a file of the drive (also a copy on handles 0-2, 46h)
  kHostFile,   // a file or a pipe the host gave (a standard handle): the host's
  kDevice,     // a device: DOS's own, a terminal, /dev/null
};
// What h is (44h/00h's file or device); false when the host fd cannot say.
bool BehindOf(Handle& h, Behind* behind, DosError* e);
// The checks of every change through a handle, before anything changes (40h
// and each console output service through WriteThroughHandle, 57h's set):
// the handle is open (h not nullptr), its access mode allows writing, and
// a file of the drive is not write-protected. false: refused, *e says why.
bool MayChange(DosState& s, Handle* h, Behind* behind, DosError* e);

// The one write path through a handle: 40h and every console output
// service go through it, so each write passes the same checks (the
// handle's access mode, write protection of what is on the drive, the
// device or file rules) before a byte moves. len 0 is 40h's cut; buf
// nullptr with len > 0 (the caller's buffer is not all addressable) is
// access denied after the other checks. The result is in r as 40h gives it.
enum class Writer : uint8_t {
  kHandle,   // 40h: errors and critical errors go to the program
  kConsole,  // a console output service: refused or failed, it writes nothing
             // and says nothing (no error return); Ctrl-Break is not acted on
};
Outcome WriteThroughHandle(DosState& s, Regs& r, uint16_t handle, const uint8_t* buf,
                           uint16_t len, Writer writer);
// What each console output service (06h, 02h, 09h) calls: the bytes to
// handle 1, standard output, through WriteThroughHandle.
void ConsoleOutput(DosState& s, const uint8_t* bytes, uint16_t len);

// console_output.cc
Outcome CharacterOutput(DosState& s, Regs& r, Memory& m);  // 02h
Outcome StringOutput(DosState& s, Regs& r, Memory& m);     // 09h

// fcb_search.cc
Outcome FindFirstFcb(DosState& s, Regs& r, Memory& m);   // 11h

// console.cc: a read of a terminal as DOS reads its console.
Outcome ReadConsole(DosState& s, int fd, Regs& r, uint8_t* buf, uint16_t len);

}  // namespace hostdos::internal
