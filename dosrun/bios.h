// The PC's BIOS and multiplex interrupts as a headless machine answers them
// (bios.cc): INT 10h, 11h, 12h, 15h, 16h, 1Ah, 2Fh, 33h and 67h.
#pragma once

#include <cstdint>

#include "hostdos/dos.h"
#include "machine.h"

namespace dosrun {

// What a BIOS call did to the registers, and whether its function is one
// that dosrun provides.
struct BiosAnswer {
  bool served;    // the interrupt is one of the BIOS's here
  bool provided;  // its function too (else the registers are as they came)
  uint16_t function;  // as the note names it: AH, or AX for INT 2Fh
};

// Serves INT n with the registers r (FLAGS in r.flags: CF and ZF are the
// results). Console bytes and keys go through the Dos, a string of INT 10h
// is read from the machine's memory.
BiosAnswer CallBios(uint8_t n, hostdos::Regs& r, hostdos::Dos& dos, Machine& machine);

}  // namespace dosrun
