// What differs between the real-mode build and the host build of check.
#pragma once

#include <stdint.h>

#include "check/dos_access.h"

struct FarAddress {
  uint16_t seg, off;
};

struct CodeLocation {
  uint16_t seg, off;
};

extern "C" {
// INT 21h as an instruction.
void DosInterrupt(DosRegisters* regs);
// INT 21h as the INT instruction enters it: through the handler whose far
// pointer stands at 0000:0084, with the flags and a return address pushed.
void DosVectorCall(DosRegisters* regs);
}

FarAddress FarAddressOf(const void* object);

// Ctrl-Break and critical errors become the program's; RestoreInterrupts
// puts back every vector that TakeOverInterrupts replaced.
void TakeOverInterrupts();
void RestoreInterrupts();

// The place in the program that a return address points to, as a segment
// counted from the start of the load image and an offset in it.
CodeLocation LocationOf(const void* return_address);
