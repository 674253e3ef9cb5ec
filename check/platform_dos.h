// check on a real-mode PC: one segment (CS = DS = SS), so an object's
// offset is its address and the load image starts at offset 0 of CS.
#pragma once

#include "dos16/segment.h"

inline FarAddress FarAddressOf(const void* object) {
  return {ds(), uint16_t(uintptr_t(object))};
}

inline bool DosService(uint16_t& ax, uint16_t bx, uint16_t cx, uint16_t& dx, uint16_t seg) {
  bool carry;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %[seg], %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax), "+d"(dx), "=@ccc"(carry)
      : "b"(bx), "c"(cx), [seg] "r"(seg)
      : "memory");
  return !carry;
}

inline CodeLocation LocationOf(const void* return_address) {
  return {0, uint16_t(uintptr_t(return_address))};
}
