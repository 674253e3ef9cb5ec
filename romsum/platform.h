// The platform operations of romsum: read ROM byte, open output
// file, write, close, end process. One file per platform is behind them:
// platform_dos.h (real mode under MS-DOS, all inline: each operation is used
// once, so the program is one function) and platform_host.cc (a Linux host:
// DOS services from hostdos, the ROM bytes from a host ROM source).
#pragma once

#include <stdint.h>

constexpr uint16_t kRomSegment = 0xFE00;
constexpr uint16_t kRomWindowSize = 8192;  // offsets 0 to 1FFFh

// Read ROM byte. The program makes one RomWindow before the first read.
// Available() tells whether this platform has a ROM window to read at all:
// always on DOS; on a host only when its ROM source could be read whole;
// without it romsum records nothing and ends with exit code 1. Total()
// reads every byte of the window, FE00:0000 to FE00:1FFF, exactly once and
// in ascending order of offset, widens each with zeros and yields their
// 32-bit sum; it has no side effect.
class RomWindow {
 public:
  RomWindow();
  bool Available() const;
  uint32_t Total() const;
};

// A DOS file handle.
using FileHandle = uint16_t;

// One INT 21h with AX, BX, CX and DS:DX = the address of `dx`; AX comes
// back. True when DOS leaves the carry flag clear. The file operations
// (output_file.h: open output file, write, close) are made of it.
bool IssueInt21(uint16_t& ax, uint16_t bx, uint16_t cx, const void* dx);

// End process with an exit code: on DOS the start-up makes this call with
// ProgramMain's result.
[[noreturn]] void EndProcess(uint8_t code);

#if DOS16
#include "romsum/platform_dos.h"
#endif
