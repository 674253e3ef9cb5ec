// check on a real-mode PC: its own Ctrl-Break and critical-error handlers,
// installed and put back through DOS.
#include "check/platform.h"

extern "C" void CtrlBreakEntry();
extern "C" void CriticalErrorEntry();

namespace {

struct SavedVector {
  uint8_t number;
  void (*handler)();
  uint16_t off, seg;
};

SavedVector vectors[] = {
    {0x23, CtrlBreakEntry, 0, 0},
    {0x24, CriticalErrorEntry, 0, 0},
};

// Set Interrupt Vector (25h).
void SetVector(uint8_t number, uint16_t seg, uint16_t off) {
  uint16_t ax = uint16_t(0x2500 | number);
  DosService(ax, 0, 0, off, seg);
}

}  // namespace

void TakeOverInterrupts() {
  for (SavedVector& v : vectors) {
    // Get Interrupt Vector (35h): ES:BX; our ES stays as it was.
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es"
                 : "=b"(v.off), "=r"(v.seg)
                 : "a"(uint16_t(0x3500 | v.number))
                 : "memory");
    SetVector(v.number, cs(), uint16_t(uintptr_t(v.handler)));
  }
}

void RestoreInterrupts() {
  for (SavedVector& v : vectors) SetVector(v.number, v.seg, v.off);
}
