// Reading the console as DOS does: one edited, echoed line up to RETURN,
// handed to the program with CR LF in as many reads as its buffer needs.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/terminal.h"
#include "services/dos_state.h"

namespace hostdos::internal {
namespace {

enum class LineEnd { kLine, kBreak, kEnd, kError };

struct Echo {
  int fd;
  void Text(const char* s) { WriteAll(fd, s, std::strlen(s)); }
};

// The line as it is typed: its characters and the echo columns of each.
struct Typed {
  PendingLine* line;
  uint8_t widths[kConsoleLine];
  size_t column = 0;

  // Echoes and keeps an ordinary key (a tab as blanks, a control key as ^X).
  void Add(Echo& echo, uint8_t c) {
    char shown[8];
    size_t width;
    if (c == '\t') {
      width = 8 - column % 8;
      std::memset(shown, ' ', width);
    } else if (c < 0x20) {
      shown[0] = '^';  // Ctrl-Z shows as ^Z
      shown[1] = char(c + 0x40);
      width = 2;
    } else {
      shown[0] = char(c);
      width = 1;
    }
    WriteAll(echo.fd, shown, width);
    widths[line->len] = uint8_t(width);
    line->bytes[line->len++] = c;
    column += width;
  }

  void RubOut(Echo& echo) {
    if (line->len == 0) return;
    const uint8_t width = widths[--line->len];
    for (size_t i = 0; i < width; ++i) echo.Text("\b \b");
    column -= width;
  }
};

// One line from the terminal fd, ended by CR (or LF) and handed over with
// CR LF; at the end of input what was typed, without CR LF. `first` (-1:
// none) is a key typed before, which a look at the input (0Bh, INT 16h
// 01h) read and kept: the line starts with it.
LineEnd BuildLine(int fd, PendingLine* line, int first, int* err) {
  bool opened;
  Echo echo{EchoFd(fd, &opened)};
  line->at = line->len = 0;
  Typed typed{line, {}};
  LineEnd end;
  for (;;) {
    uint8_t c = uint8_t(first);
    const int got = first >= 0 ? 1 : ReadKey(fd, &c, BreakIs::kBreak);
    first = -1;
    if (got == -2 || (got == 1 && c == 0x03)) {
      echo.Text("^C\r\n");
      line->len = 0;
      end = LineEnd::kBreak;
      break;
    }
    if (got == 0) {
      end = line->len == 0 ? LineEnd::kEnd : LineEnd::kLine;
      break;
    }
    if (got < 0) {
      *err = errno;
      end = LineEnd::kError;
      break;
    }
    if (c == '\r' || c == '\n') {
      echo.Text("\r\n");
      line->bytes[line->len++] = '\r';
      line->bytes[line->len++] = '\n';
      end = LineEnd::kLine;
      break;
    }
    if (c == 0x08 || c == 0x7F) {
      typed.RubOut(echo);
    } else if (line->len >= kConsoleLine) {
      echo.Text("\a");
    } else {
      typed.Add(echo, c);
    }
  }
  if (opened) close(echo.fd);
  return end;
}

}  // namespace

Outcome ReadConsole(DosState& s, int fd, Regs& r, uint8_t* buf, uint16_t len) {
  PendingLine& pending = s.console;
  if (pending.at == pending.len) {
    if (!EnterKeyMode(fd)) {
      // Not a terminal after all: plain bytes.
      ssize_t n = read(fd, buf, len);
      if (n < 0) return HostFailure(s, r, errno, HostOp::kRead);
      r.ax = uint16_t(n);
      ClearCarry(r);
      return Outcome::kDone;
    }
    int err = 0;
    LineEnd end = BuildLine(fd, &pending, s.more.lookahead, &err);
    s.more.lookahead = -1;
    RestoreTerminal();
    if (end != LineEnd::kLine) pending.len = 0;  // nothing to hand over later
    switch (end) {
      case LineEnd::kBreak:
        TakeBreak();
        return Outcome::kBreak;
      case LineEnd::kError:
        return HostFailure(s, r, err, HostOp::kRead);
      case LineEnd::kEnd:
        r.ax = 0;
        ClearCarry(r);
        return Outcome::kDone;
      case LineEnd::kLine:
        break;
    }
  }
  const size_t waiting = size_t(pending.len - pending.at);
  const size_t n = waiting < len ? waiting : len;
  std::memcpy(buf, pending.bytes + pending.at, n);
  pending.at = uint8_t(pending.at + n);
  r.ax = uint16_t(n);
  ClearCarry(r);
  return Outcome::kDone;
}

}  // namespace hostdos::internal
