// check on a real-mode PC: its own Ctrl-Break and critical-error handlers,
// installed and put back through DOS.
#include "check/platform.h"

extern "C" void CtrlBreakEntry();
extern "C" void CriticalErrorEntry();

namespace {

// Each entry holds the vector that is not in the table right now: ours
// (filled in at the take-over) until then, DOS's while the program runs.
struct SwappedVector {
  uint8_t number;
  void (*handler)();
  uint16_t off, seg;
};

SwappedVector vectors[] = {
    {0x23, CtrlBreakEntry, 0, 0},
    {0x24, CriticalErrorEntry, 0, 0},
};

void SwapVectors() {
  for (SwappedVector& v : vectors) {
    uint16_t off, seg;
    // Get Interrupt Vector (35h): ES:BX; our ES stays as it was.
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es"
                 : "=b"(off), "=r"(seg)
                 : "a"(uint16_t(0x3500 | v.number))
                 : "memory");
    // Set Interrupt Vector (25h): DS:DX.
    asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(uint16_t(0x2500 | v.number)), "d"(v.off), "r"(v.seg)
                 : "memory");
    v.off = off;
    v.seg = seg;
  }
}

}  // namespace

void TakeOverInterrupts() {
  for (SwappedVector& v : vectors) {
    v.off = uint16_t(uintptr_t(v.handler));
    v.seg = cs();
  }
  SwapVectors();
}

void RestoreInterrupts() { SwapVectors(); }
