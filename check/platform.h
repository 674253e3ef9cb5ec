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

FarAddress FarAddressOf(const void* object);

// One INT 21h instruction with AX, BX, CX, DX and DS; AX and DX come back.
// True when DOS leaves the carry flag clear.
bool IssueInt21(uint16_t& ax, uint16_t bx, uint16_t cx, uint16_t& dx, uint16_t ds);

// INT 21h as the INT instruction enters it: through the handler whose far
// pointer stands at 0000:0084, with the flags and a return address pushed;
// the block's nine registers are loaded (the flags pushed are the caller's
// own) and all ten fields are stored back.
extern "C" void IssueInt21ThroughVector(DosRegisters* regs);

// Ctrl-Break and critical errors become the program's; RestoreInterrupts
// puts back every vector that TakeOverInterrupts replaced.
extern "C" void TakeOverInterrupts();
extern "C" void RestoreInterrupts();

// The place in the program that a return address points to, as a segment
// counted from the start of the load image and an offset in it.
CodeLocation LocationOf(const void* return_address);

#if DOS16
#include "check/platform_dos.h"
#endif
