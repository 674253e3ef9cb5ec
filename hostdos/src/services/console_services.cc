// The console services that read: 01h, 07h, 08h (one character), 0Ah (an
// edited line into the caller's buffer), 0Bh (input status) and 0Ch (flush
// the input, then one of those). They read handle 0 and echo to handle 1,
// so redirection applies; a terminal is read key by key in key mode.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host_fd.h"
#include "host/terminal.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos::internal {
namespace {

constexpr uint8_t kCtrlZ = 0x1A;

enum class Got { kByte, kEnd, kBreak, kError };

// The host fd behind handle 0, or -1 when it is a file of the drive, a
// device with nothing behind it, or a handle that cannot be read (closed, a
// copy of a write-only one): that is the end of input, never a wait on an
// fd that the program is not reading.
int InputFd(DosState& s) {
  if (ReadRefused(s, 0)) return -1;
  const Handle& h = s.handles[0];
  if (h.kind == HandleKind::kHost) return h.id;
  if (h.kind == HandleKind::kCon) return 0;
  return -1;
}

// One byte of standard input: what is left of a console line first, then
// a key of the terminal or a byte of whatever handle 0 is.
Got ReadByte(DosState& s, bool honor_break, uint8_t* c, int* err) {
  PendingLine& pending = s.console;
  if (pending.at < pending.len) {
    *c = pending.bytes[pending.at++];
    return Got::kByte;
  }
  if (s.more.lookahead >= 0) {
    *c = uint8_t(s.more.lookahead);
    s.more.lookahead = -1;
    return Got::kByte;
  }
  if (ReadRefused(s, 0)) return Got::kEnd;
  const Handle& h = s.handles[0];
  if (h.kind == HandleKind::kFile) {
    uint16_t got = 0;
    DosError e;
    DriveSpan span;
    if (!FileDrive(s, h).Read(h.id, c, 1, &got, &e)) return *err = EIO, Got::kError;
    return got ? Got::kByte : Got::kEnd;
  }
  const int fd = InputFd(s);
  if (fd < 0) return Got::kEnd;
  // A terminal stays in key mode after a key is read, until a line is
  // read or the program ends: keys typed between two reads (a program that
  // polls) are the program's, never echoed by the terminal itself.
  if (EnterKeyMode(fd)) {
    int n = ReadKey(fd, c, honor_break ? BreakIs::kBreak : BreakIs::kKey);
    if (n == -2 || (n == 1 && honor_break && *c == kCtrlCKey)) return Got::kBreak;
    if (n < 0) *err = errno;
    return n == 1 ? Got::kByte : n == 0 ? Got::kEnd : Got::kError;
  }
  // A file given as standard input ends for DOS at its last position.
  Handle con{HandleKind::kHost, 0, false, 0};
  if (TypeOf(h.kind == HandleKind::kCon ? con : s.handles[0]) == HostType::kRegular) {
    uint16_t room = 1;
    if (!RoomOnHost(fd, false, &room)) return *err = errno, Got::kError;
    if (room == 0) return Got::kEnd;
  }
  for (;;) {
    if (honor_break && !WaitReadable(fd)) return Got::kBreak;
    ssize_t n = read(fd, c, 1);
    if (n == 1) return Got::kByte;
    if (n == 0) return Got::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      WaitReady(fd, POLLIN);
      continue;
    }
    *err = errno;
    return Got::kError;
  }
}

// A character to handle 1, as 02h writes it (FFh too).
void Echo(DosState& s, uint8_t c) { ConsoleOutput(s, &c, 1); }

// 01h, 07h, 08h: AL = the character; at the end of input Ctrl-Z, as a
// file's end reads on DOS's console.
Outcome ReadCharacter(DosState& s, Regs& r, bool echo, bool honor_break) {
  uint8_t c = 0;
  int err = 0;
  switch (ReadByte(s, honor_break, &c, &err)) {
    case Got::kBreak:
      TakeBreak();
      return Outcome::kBreak;
    case Got::kError:
      return HostFailure(s, r, err, HostOp::kRead);
    case Got::kEnd:
      c = kCtrlZ;
      break;
    case Got::kByte:
      break;
  }
  if (c == '\n' && s.more.after_cr) {  // the LF of a CR LF that a line ended at
    s.more.after_cr = false;
    return ReadCharacter(s, r, echo, honor_break);
  }
  s.more.after_cr = false;
  if (echo) Echo(s, c);
  r.set_al(c);
  return Outcome::kDone;
}

bool IsTerminal(DosState& s) {
  const int fd = InputFd(s);
  return fd >= 0 && isatty(fd);
}

// 0Ah from a terminal: DOS's edited console line, cut to the buffer.
Outcome ReadLineFromTerminal(DosState& s, Regs& r, uint8_t* buf) {
  uint8_t line[kConsoleLine + 2];
  Regs read = r;
  Outcome o = ReadConsole(s, InputFd(s), read, line, sizeof line);
  if (o != Outcome::kDone) return o;
  if (read.flags & kCarryFlag) {
    r = read;
    return o;
  }
  s.console.at = s.console.len;  // the rest of the line is this call's
  size_t n = 0;
  while (n < read.ax && line[n] != '\r') ++n;
  const size_t room = size_t(buf[0] - 1);
  if (n > room) n = room;
  std::memcpy(buf + 2, line, n);
  buf[2 + n] = '\r';
  buf[1] = uint8_t(n);
  return Outcome::kDone;
}

// 0Ah from anything else: bytes up to CR or LF (a CR LF is one end), each
// echoed, the CR too; the end of input ends the line.
Outcome ReadLine(DosState& s, Regs& r, Memory& m) {
  uint8_t* buf = m.At(r.ds, r.dx, 2);
  if (!buf || buf[0] == 0) return Outcome::kDone;
  buf = m.At(r.ds, r.dx, size_t(buf[0]) + 2);
  if (!buf) return Outcome::kDone;
  if (IsTerminal(s) && s.console.at == s.console.len) return ReadLineFromTerminal(s, r, buf);
  const size_t room = size_t(buf[0] - 1);
  size_t n = 0;
  for (;;) {
    uint8_t c;
    int err = 0;
    Got got = ReadByte(s, true, &c, &err);
    if (got == Got::kBreak) {
      TakeBreak();
      return Outcome::kBreak;
    }
    if (got == Got::kError) return HostFailure(s, r, err, HostOp::kRead);
    if (got == Got::kByte && c == '\n' && s.more.after_cr && n == 0) {
      s.more.after_cr = false;
      continue;
    }
    s.more.after_cr = got == Got::kByte && c == '\r';
    if (got == Got::kEnd || c == '\r' || c == '\n') break;
    if (n < room) {
      buf[2 + n++] = c;
      Echo(s, c);
    }
  }
  Echo(s, '\r');
  buf[2 + n] = '\r';
  buf[1] = uint8_t(n);
  return Outcome::kDone;
}

// 0Bh: FFh when a character waits on handle 0: the rest of a console line
// or a look ahead, else what 44h/06h finds there (a key typed on a
// terminal, a file of the drive before its end too; nothing on a handle
// that cannot be read).
void InputStatus(DosState& s, Regs& r) {
  Regs handle0{};
  const bool ready = s.console.at < s.console.len || s.more.lookahead >= 0 ||
                     (HandleInputStatus(s, handle0) == Outcome::kDone &&
                      !(handle0.flags & kCarryFlag) && handle0.al() == 0xFF);
  r.set_al(ready ? 0xFF : 0x00);
}

// 0Ch: what was typed ahead is dropped, then AL's function runs.
Outcome FlushThen(DosState& s, Regs& r, Memory& m) {
  s.console.at = s.console.len = 0;
  s.more.lookahead = -1;
  if (IsTerminal(s)) tcflush(InputFd(s), TCIFLUSH);
  const uint8_t then = r.al();
  r.set_ah(then);  // the function runs as itself (a failure names it)
  Outcome o = Outcome::kDone;
  switch (then) {
    case 0x01: o = ReadCharacter(s, r, true, true); break;
    case 0x06: DirectConsoleOutput(s, r); break;
    case 0x07: o = ReadCharacter(s, r, false, false); break;
    case 0x08: o = ReadCharacter(s, r, false, true); break;
    case 0x0A: o = ReadLine(s, r, m); break;
    default: r.set_al(0); break;  // any other AL: the flush alone
  }
  if (o == Outcome::kDone) r.set_ah(0x0C);
  return o;
}

}  // namespace

// A key typed on the terminal of handle 0, seen in key mode (before any
// RETURN, as DOS sees keys): read and kept as the look ahead for the next
// read, which may be a line (ReadConsole starts with it). A Ctrl-C typed
// is the key 03h where `break_is_key`, else it waits for its service.
bool KeyTyped(DosState& s, bool break_is_key, uint8_t* key) {
  const int fd = InputFd(s);
  if (!EnterKeyMode(fd)) return false;
  pollfd p{fd, POLLIN, 0};  // none typed: key mode stays, as after a key read
  // A Ctrl-C typed flushed what was typed before it.
  if (break_is_key && TakeBreak()) {
    *key = kCtrlCKey;
  } else if (BreakWaiting() || poll(&p, 1, 0) != 1 || !(p.revents & POLLIN) ||
             read(fd, key, 1) != 1) {
    return false;
  }
  s.more.lookahead = *key;
  return true;
}

bool NextKey(DosState& s, uint8_t* key) {
  int err = 0;
  return ReadByte(s, false, key, &err) == Got::kByte;
}

// A key waits when a byte can be read at once: it is read and kept.
bool KeyWaiting(DosState& s, uint8_t* key) {
  if (s.console.at < s.console.len) {
    *key = s.console.bytes[s.console.at];
    return true;
  }
  if (s.more.lookahead < 0) {
    if (IsTerminal(s)) return KeyTyped(s, true, key);
    Regs status{};
    InputStatus(s, status);
    if (status.al() != 0xFF || !NextKey(s, key)) return false;
    s.more.lookahead = *key;
  }
  *key = uint8_t(s.more.lookahead);
  return true;
}

void DirectConsoleInput(DosState& s, Regs& r) {
  uint8_t key;
  if (!KeyWaiting(s, &key)) {
    r.set_al(0);
    r.flags |= kZeroFlag;
    return;
  }
  if (s.console.at < s.console.len) {  // taken from where KeyWaiting found it
    ++s.console.at;
  } else {
    s.more.lookahead = -1;
  }
  s.more.after_cr = false;
  r.set_al(key);
  r.flags &= ~kZeroFlag;
}

Outcome ReadWithEcho(DosState& s, Regs& r, Memory&) { return ReadCharacter(s, r, true, true); }

Outcome ReadDirect(DosState& s, Regs& r, Memory&) { return ReadCharacter(s, r, false, false); }

Outcome ReadWithoutEcho(DosState& s, Regs& r, Memory&) {
  return ReadCharacter(s, r, false, true);
}

Outcome BufferedInput(DosState& s, Regs& r, Memory& m) { return ReadLine(s, r, m); }

Outcome ConsoleInputStatus(DosState& s, Regs& r, Memory&) {
  InputStatus(s, r);
  return Outcome::kDone;
}

Outcome FlushInput(DosState& s, Regs& r, Memory& m) { return FlushThen(s, r, m); }

}  // namespace hostdos::internal
