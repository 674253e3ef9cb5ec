// Reading the console as DOS does: one edited, echoed line up to RETURN,
// handed to the program with CR LF in as many reads as its buffer needs.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace hostdos::internal {
namespace {

constexpr size_t kMaxLine = 127;  // characters before the CR

enum class LineEnd { kLine, kBreak, kEnd, kError };

struct Echo {
  int fd;
  void Text(const char* s) { WriteAll(fd, s, std::strlen(s)); }
  void Bytes(const std::string& s) { WriteAll(fd, s.data(), s.size()); }
};

// One line from the terminal fd, ended by CR (or LF) and handed over with
// CR LF; at the end of input what was typed, without CR LF.
LineEnd BuildLine(int fd, std::string* line, int* err) {
  bool opened;
  Echo echo{EchoFd(fd, &opened)};
  line->clear();
  std::vector<size_t> widths;  // echo columns of each character
  size_t column = 0;
  LineEnd end;
  for (;;) {
    uint8_t c;
    int got = ReadKey(fd, &c, true);
    if (got == -2 || (got == 1 && c == 0x03)) {
      echo.Text("^C\r\n");
      line->clear();
      end = LineEnd::kBreak;
      break;
    }
    if (got == 0) {
      end = line->empty() ? LineEnd::kEnd : LineEnd::kLine;
      break;
    }
    if (got < 0) {
      *err = errno;
      end = LineEnd::kError;
      break;
    }
    if (c == '\r' || c == '\n') {
      echo.Text("\r\n");
      *line += "\r\n";
      end = LineEnd::kLine;
      break;
    }
    if (c == 0x08 || c == 0x7F) {
      if (!line->empty()) {
        for (size_t i = 0; i < widths.back(); ++i) echo.Text("\b \b");
        column -= widths.back();
        widths.pop_back();
        line->pop_back();
      }
      continue;
    }
    if (line->size() >= kMaxLine) {
      echo.Text("\a");
      continue;
    }
    std::string shown;
    if (c == '\t') {
      shown.assign(8 - column % 8, ' ');
    } else if (c < 0x20) {
      shown = {'^', char(c + 0x40)};  // Ctrl-Z shows as ^Z
    } else {
      shown.assign(1, char(c));
    }
    echo.Bytes(shown);
    *line += char(c);
    widths.push_back(shown.size());
    column += shown.size();
  }
  if (opened) close(echo.fd);
  return end;
}

}  // namespace

Outcome ReadConsole(DosState& s, int fd, Regs& r, uint8_t* buf, uint16_t len) {
  if (s.console_pending.empty()) {
    if (!EnterKeyMode(fd)) {
      // Not a terminal after all: plain bytes.
      ssize_t n = read(fd, buf, len);
      if (n < 0) return HostFailure(s, r, errno, HostOp::kRead);
      r.ax = uint16_t(n);
      ClearCarry(r);
      return Outcome::kDone;
    }
    std::string line;
    int err = 0;
    LineEnd end = BuildLine(fd, &line, &err);
    RestoreTerminal();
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
        s.console_pending = line;
        break;
    }
  }
  size_t n = s.console_pending.size() < len ? s.console_pending.size() : len;
  std::memcpy(buf, s.console_pending.data(), n);
  s.console_pending.erase(0, n);
  r.ax = uint16_t(n);
  ClearCarry(r);
  return Outcome::kDone;
}

}  // namespace hostdos::internal
