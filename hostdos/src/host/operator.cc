// The command interpreter's own INT 24h handler: "Abort, Retry, Fail?" on
// the terminal, or Fail at once when there is none.
#include <unistd.h>

#include <cstring>

#include "hostdos/dos.h"
#include "host/terminal.h"

namespace hostdos {
namespace {

const char* Describe(uint8_t code) {
  static const char* const kNames[] = {
      "Write protect", "Unknown unit",     "Not ready",         "Unknown command",
      "Data",          "Bad request",      "Seek",              "Unknown media",
      "Sector not found", "Printer out of paper", "Write fault", "Read fault",
      "General failure"};
  static_assert(sizeof kNames / sizeof kNames[0] == critical_error::kGeneralFailure + 1,
                "one name for each critical-error code");
  return code < sizeof kNames / sizeof kNames[0] ? kNames[code] : "Critical";
}

}  // namespace

CriticalAnswer AskOperator(const CriticalError& error) {
  const int fd = 0;
  if (!isatty(fd)) return CriticalAnswer::kFail;
  bool opened;
  const int out = internal::EchoFd(fd, &opened);
  // "\r\n<what> error writing drive C\r\n"
  char message[64];
  char* p = message;
  const char* const parts[] = {"\r\n", Describe(error.code),
                               error.write ? " error writing drive " : " error reading drive "};
  for (const char* part : parts) {
    std::memcpy(p, part, std::strlen(part));
    p += std::strlen(part);
  }
  *p++ = char('A' + error.drive);
  *p++ = '\r';
  *p++ = '\n';
  static const char kPrompt[] = "Abort, Retry, Fail?";
  internal::WriteAll(out, message, size_t(p - message));
  CriticalAnswer answer = CriticalAnswer::kFail;
  for (bool asked = false; !asked;) {
    internal::WriteAll(out, kPrompt, sizeof kPrompt - 1);
    if (!internal::EnterKeyMode(fd)) break;
    uint8_t key;
    int got = internal::ReadKey(fd, &key, internal::BreakIs::kHeld);
    internal::RestoreTerminal();
    if (got != 1) {  // nobody there any more
      internal::WriteAll(out, "\r\n", 2);
      break;
    }
    switch (key) {
      case 'A': case 'a': answer = CriticalAnswer::kAbort; asked = true; break;
      case 'R': case 'r': answer = CriticalAnswer::kRetry; asked = true; break;
      case 'F': case 'f': answer = CriticalAnswer::kFail; asked = true; break;
      default: break;
    }
    if (asked) internal::WriteAll(out, reinterpret_cast<const char*>(&key), 1);
    internal::WriteAll(out, "\r\n", 2);
  }
  if (opened) close(out);
  return answer;
}

}  // namespace hostdos
