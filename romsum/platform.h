// The platform operations of romsum (Part 1.1): read ROM byte, open output
// file, write, close, end process. One file per platform is behind them:
// platform_dos.h (real mode under MS-DOS, all inline: each operation is used
// once, so the program is one function) and platform_host.cc (a Linux host:
// DOS services from hostdos, the ROM bytes from a host ROM source).
#pragma once

#include <stdint.h>

constexpr uint16_t kRomSegment = 0xFE00;
constexpr uint16_t kRomWindowSize = 8192;  // offsets 0 to 1FFFh

// Read ROM byte. The program makes one RomWindow before the first read;
// ReadByte(offset) yields the unsigned byte at FE00:offset, offset 0 to
// 8191, with no side effect. Available() tells whether this platform has a
// ROM window to read at all: always on DOS; on a host only when its ROM
// source could be read whole; without it romsum records nothing and ends
// with exit code 1.
class RomWindow {
 public:
  RomWindow();
  bool Available() const;
  uint8_t ReadByte(uint16_t offset) const;
};

// A DOS file handle.
using FileHandle = uint16_t;

// Open output file: opens `name` for writing only, without translation
// ("wb"): an existing file is cut to length 0 at once, a missing one is
// created with normal attributes. False when that fails.
bool OpenOutputFile(const char* name, FileHandle* file);

// Write: takes n bytes for the file; the file layer keeps them until the
// close. Yields how many it took.
uint16_t WriteOutput(FileHandle file, const char* bytes, uint16_t n);

// Close: hands what waits to DOS in one write, then releases the handle
// (also after a failed write). False when either step fails.
bool CloseOutput(FileHandle file);

// End process with an exit code.
[[noreturn]] void EndProcess(uint8_t code);

#if DOS16
#include "romsum/platform_dos.h"
#endif
