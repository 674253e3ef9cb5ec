// check on a real-mode PC: one segment (CS = DS = SS), so an object's
// offset is its address and the load image starts at offset 0 of CS.
#pragma once

#include "dos16/segment.h"

inline FarAddress FarAddressOf(const void* object) {
  return {ds(), uint16_t(uintptr_t(object))};
}

// Every address check hands DOS lies in its one segment, which DS already
// holds, so `seg` needs no load.
inline bool IssueInt21(uint16_t& ax, uint16_t bx, uint16_t cx, uint16_t& dx, uint16_t) {
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx), "=@ccc"(carry) : "b"(bx), "c"(cx) : "memory");
  return !carry;
}

inline CodeLocation LocationOf(const void* return_address) {
  return {0, uint16_t(uintptr_t(return_address))};
}
