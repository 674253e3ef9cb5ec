// The program segment prefix, field by field at DOS's offsets: dosrun's
// loader builds the first program's, EXEC (4Bh) each child's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostdos {

// Words and far pointers are little-endian byte pairs (offset, then
// segment), so that the struct is the 256 bytes as they lie in memory.
struct Psp {
  uint8_t int20[2];          // CD 20: what a RET to PSP:0000 reaches
  uint8_t memory_top[2];     // the first segment past the program's memory
  uint8_t reserved_04[6];
  uint8_t int22[4];          // INT 22h, 23h and 24h as at the start
  uint8_t int23[4];
  uint8_t int24[4];
  uint8_t parent[2];         // the parent's PSP segment
  uint8_t handles[20];       // the job file table: handle -> system file
  uint8_t environment[2];    // the environment's segment
  uint8_t stack[4];          // SS:SP at the parent's 4Bh, where its end returns
  uint8_t handle_count[2];   // entries in the job file table
  uint8_t handle_table[4];   // far pointer to the job file table
  uint8_t previous[4];
  uint8_t reserved_3c[4];
  uint8_t dos_version[2];    // for SETVER readers: major, minor
  uint8_t reserved_42[14];
  uint8_t dos_call[3];       // INT 21h; RETF
  uint8_t reserved_53[9];
  uint8_t fcb1[16];          // two unopened FCBs, names blank
  uint8_t fcb2[20];
  uint8_t tail_length;       // the command tail: its length, the bytes, CR
  uint8_t tail[127];
};
static_assert(offsetof(Psp, memory_top) == 0x02);
static_assert(offsetof(Psp, int22) == 0x0A);
static_assert(offsetof(Psp, int23) == 0x0E);
static_assert(offsetof(Psp, int24) == 0x12);
static_assert(offsetof(Psp, parent) == 0x16);
static_assert(offsetof(Psp, handles) == 0x18);
static_assert(offsetof(Psp, environment) == 0x2C);
static_assert(offsetof(Psp, stack) == 0x2E);
static_assert(offsetof(Psp, handle_count) == 0x32);
static_assert(offsetof(Psp, handle_table) == 0x34);
static_assert(offsetof(Psp, dos_version) == 0x40);
static_assert(offsetof(Psp, dos_call) == 0x50);
static_assert(offsetof(Psp, fcb1) == 0x5C);
static_assert(offsetof(Psp, fcb2) == 0x6C);
static_assert(offsetof(Psp, tail_length) == 0x80);
static_assert(offsetof(Psp, tail) == 0x81);
static_assert(sizeof(Psp) == 0x100);

}  // namespace hostdos
