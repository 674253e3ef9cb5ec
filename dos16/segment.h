// Segment registers and far reads for real-mode code built with g++ -m16.
#pragma once

#include <stdint.h>

inline uint16_t ds() {
  uint16_t seg;
  asm volatile("movw %%ds, %0" : "=rm"(seg));
  return seg;
}

inline uint16_t cs() {
  uint16_t seg;
  asm volatile("movw %%cs, %0" : "=rm"(seg));
  return seg;
}

inline void set_fs(uint16_t seg) { asm volatile("movw %0, %%fs" : : "rm"(seg)); }

// The byte at FS:off, loaded and zero-extended in one instruction (movzbl):
// the compiler is told the value is a byte, so widening it again, as a sum
// does, costs nothing.
inline uint8_t read_fs8(uint16_t off) {
  uint32_t value;
  asm volatile("movzbl %%fs:%1, %0" : "=r"(value) : "m"(*(const uint8_t*)(uintptr_t)off));
  if (value > 0xFF) __builtin_unreachable();
  return uint8_t(value);
}
