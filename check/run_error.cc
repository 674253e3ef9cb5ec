// The stop of check: a runtime error's report line and exit, or a plain end.
#include "check/run_error.h"

#include "check/text_file.h"

CodeLocation ErrorLocation;

namespace {

// Direct console output: no buffer, no check, no Ctrl-C.
void ConsoleChar(char c) {
  uint16_t ax = 0x0600;
  uint16_t dl = uint8_t(c);
  IssueInt21(ax, 0, 0, dl, 0);
}

void ConsoleText(const char* text) {
  while (*text) ConsoleChar(*text++);
}

// The report line, filled in place before it is written: the error's
// number, then the segment and offset of where it stopped, each field's
// place counted from the text before it.
#define REPORT_LINE "Runtime error 000 at 0000:0000.\r\n"
char Report[] = REPORT_LINE;
constexpr int kNumberAt = sizeof "Runtime error " - 1;
constexpr int kSegmentAt = kNumberAt + sizeof "000 at " - 1;
constexpr int kOffsetAt = kSegmentAt + sizeof "0000:" - 1;
static_assert(REPORT_LINE[kNumberAt - 1] == ' ' && REPORT_LINE[kNumberAt + 3] == ' ' &&
              REPORT_LINE[kSegmentAt - 1] == ' ' && REPORT_LINE[kOffsetAt - 1] == ':' &&
              REPORT_LINE[kOffsetAt + 4] == '.');
#undef REPORT_LINE

__attribute__((noinline)) void FillHex(char* at, uint16_t value) {
  for (int i = 3; i >= 0; --i, value >>= 4) {
    char digit = char(value & 0xF);
    at[i] = char(digit < 10 ? '0' + digit : 'A' - 10 + digit);
  }
}

// Standard output gets what still waits for it; the handles stay open and
// an error here changes nothing any more.
void CloseStandardFiles() {
  CloseTextFile(Input);
  CloseTextFile(Output);
}

[[noreturn]] __attribute__((noinline)) void Terminate(uint8_t exit_code) {
  for (;;) {
    uint16_t ax = uint16_t(0x4C00 | exit_code);
    uint16_t dx = 0;
    IssueInt21(ax, 0, 0, dx, 0);
  }
}

}  // namespace

__attribute__((noinline)) void CheckIo() {
  if (PendingIoError == 0) return;
  StopWithError(PendingIoError, LocationOf(__builtin_return_address(0)));
}

void StopWithError(uint16_t number, CodeLocation location) {
  ErrorLocation = location;
  CloseStandardFiles();
  RestoreInterrupts();
  uint8_t code = uint8_t(number);
  for (int i = 2, rest = code; i >= 0; --i, rest /= 10) Report[kNumberAt + i] = char('0' + rest % 10);
  FillHex(Report + kSegmentAt, ErrorLocation.seg);
  FillHex(Report + kOffsetAt, ErrorLocation.off);
  ConsoleText(Report);
  Terminate(code);
}

__attribute__((noinline)) void EndProgram(uint8_t exit_code) {
  CloseStandardFiles();
  RestoreInterrupts();
  Terminate(exit_code);
}
