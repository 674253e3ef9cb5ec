// A far byte read that loads and zero-extends in one instruction (movzbl),
// for code that widens what it reads, such as a sum. dos16/segment.h's
// read_fs8 yields the byte in an 8-bit register, which the widening then
// costs a second instruction.
#pragma once

#include <stdint.h>

#include "dos16/segment.h"

// The byte at FS:off. The result is a byte; the compiler is told so, so that
// widening it again costs nothing.
inline uint8_t read_fs8_widened(uint16_t off) {
  uint32_t value;
  asm volatile("movzbl %%fs:%1, %0" : "=r"(value) : "m"(*(const uint8_t*)(uintptr_t)off));
  if (value > 0xFF) __builtin_unreachable();
  return uint8_t(value);
}
