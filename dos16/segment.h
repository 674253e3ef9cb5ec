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

// The sum of `count` bytes at FS:0 upwards (a multiple of 8, not 0), each
// read once as one byte, in ascending order (DF is clear, as the ABI keeps
// it), and added zero-extended to a 32-bit total: LODSB through FS fills AL
// of a register whose upper bits stay 0, a 32-bit add takes it, eight such
// pairs to one LOOP.
inline uint32_t SumFsBytes(uint16_t count) {
  uint32_t total = 0, byte = 0;
  uint16_t offset = 0, rounds = uint16_t(count / 8);
  asm volatile(
      "1:\n\t"
      ".rept 8\n\t"
      "lodsb %%fs:(%%si), %%al\n\t"
      "addl %[byte], %[total]\n\t"
      ".endr\n\t"
      "loop 1b"
      : [total] "+r"(total), [byte] "+a"(byte), "+S"(offset), "+c"(rounds)
      :
      : "memory");
  return total;
}
