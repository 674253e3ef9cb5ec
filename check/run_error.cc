#include "check/run_error.h"

#include "check/text_file.h"

CodeLocation ErrorLocation;

namespace {

// Direct console output: no buffer, no check, no Ctrl-C.
void ConsoleChar(char c) {
  DosRegisters regs;
  regs.AX = 0x0600;
  regs.DX = uint8_t(c);
  DosInterrupt(&regs);
}

void ConsoleText(const char* text) {
  while (*text) ConsoleChar(*text++);
}

void ConsoleHex(uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) {
    ConsoleChar("0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
}

// Standard output gets what still waits for it; the handles stay open and
// an error here changes nothing any more.
void CloseStandardFiles() {
  CloseTextFile(Input);
  CloseTextFile(Output);
}

[[noreturn]] void Terminate(uint8_t exit_code) {
  DosRegisters regs;
  regs.AX = uint16_t(0x4C00 | exit_code);
  for (;;) DosInterrupt(&regs);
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
  ConsoleText("Runtime error ");
  ConsoleChar(char('0' + code / 100));
  ConsoleChar(char('0' + code / 10 % 10));
  ConsoleChar(char('0' + code % 10));
  ConsoleText(" at ");
  ConsoleHex(ErrorLocation.seg);
  ConsoleChar(':');
  ConsoleHex(ErrorLocation.off);
  ConsoleText(".\r\n");
  Terminate(code);
}

void EndProgram(uint8_t exit_code) {
  CloseStandardFiles();
  RestoreInterrupts();
  Terminate(exit_code);
}

void OnCtrlBreak() { EndProgram(255); }
