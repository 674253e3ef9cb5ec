// check on a real-mode PC: one segment, interrupt vectors through DOS.
#include "check/platform.h"
#include "dos16/segment.h"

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

}  // namespace

FarAddress FarAddressOf(const void* object) {
  return {ds(), uint16_t(uintptr_t(object))};
}

void TakeOverInterrupts() {
  for (SavedVector& v : vectors) {
    DosRegisters regs;
    regs.AX = uint16_t(0x3500 | v.number);
    DosInterrupt(&regs);
    v.off = regs.BX;
    v.seg = regs.ES;
    regs.AX = uint16_t(0x2500 | v.number);
    regs.DS = cs();
    regs.DX = uint16_t(uintptr_t(v.handler));
    DosInterrupt(&regs);
  }
}

void RestoreInterrupts() {
  for (SavedVector& v : vectors) {
    DosRegisters regs;
    regs.AX = uint16_t(0x2500 | v.number);
    regs.DS = v.seg;
    regs.DX = v.off;
    DosInterrupt(&regs);
  }
}

// One segment: the load image starts at offset 0 of CS.
CodeLocation LocationOf(const void* return_address) {
  return {0, uint16_t(uintptr_t(return_address))};
}
