// romsum on a real-mode PC under MS-DOS. The ROM is read in place: making
// the window loads FS once, and the sum reads it through FS one byte at a
// time (dos16/segment.h). The file operations are INT 21h services. One segment: DS is
// the program's, so an object's offset is its DOS address. Everything is
// inline, so that the five operations cost no calls.
#pragma once

#include "dos16/segment.h"

inline RomWindow::RomWindow() { set_fs(kRomSegment); }
inline bool RomWindow::Available() const { return true; }
inline uint32_t RomWindow::Total() const { return SumFsBytes(kRomWindowSize); }

inline bool IssueInt21(uint16_t& ax, uint16_t bx, uint16_t cx, const void* dx) {
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "b"(bx), "c"(cx), "d"(uint16_t(uintptr_t(dx)))
               : "memory");
  return !carry;
}

[[noreturn]] inline void EndProcess(uint8_t code) {
  asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | code)));
  __builtin_unreachable();
}
