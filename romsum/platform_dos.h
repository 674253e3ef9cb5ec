// romsum on a real-mode PC under MS-DOS. The ROM is read in place: making
// the window loads FS once, and each read is one zero-extending load
// through FS. The file operations are INT 21h services. One segment: DS is
// the program's, so an object's offset is its DOS address. Everything is
// inline, so that the five operations cost no calls.
#pragma once

#include "romsum/far_read.h"

inline RomWindow::RomWindow() { set_fs(kRomSegment); }
inline bool RomWindow::Available() const { return true; }
inline uint8_t RomWindow::ReadByte(uint16_t offset) const { return read_fs8_widened(offset); }

namespace romsum_dos {

// One INT 21h with AX, BX, CX and DS:DX; AX comes back. True when DOS
// leaves the carry flag clear.
inline bool Dos(uint16_t& ax, uint16_t bx, uint16_t cx, const void* dx) {
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "b"(bx), "c"(cx), "d"(uint16_t(uintptr_t(dx)))
               : "memory");
  return !carry;
}

// The file layer: what Write took waits here until the close.
constexpr uint16_t kBufferSize = 8;
inline char buffer[kBufferSize];
inline uint16_t waiting;

}  // namespace romsum_dos

inline bool OpenOutputFile(const char* name, FileHandle* file) {
  using romsum_dos::Dos;
  uint16_t ax = 0x3D01;  // open, write only, compatibility sharing
  bool opened = Dos(ax, 0, 0, name);
  if (!opened) {
    if (ax != 2) return false;  // anything but "file not found"
    ax = 0x3C00;                // create, attribute 00h (normal)
    if (!Dos(ax, 0, 0x00, name)) return false;
  }
  *file = ax;
  romsum_dos::waiting = 0;
  if (!opened) return true;
  // A write of 0 bytes at position 0: the file ends there. When it fails the
  // run ends, and DOS releases the handle with the process.
  uint16_t cut = 0x4000;
  return Dos(cut, *file, 0, name);
}

inline uint16_t WriteOutput(FileHandle, const char* bytes, uint16_t n) {
  using namespace romsum_dos;
  uint16_t taken = 0;
  while (taken < n && waiting < kBufferSize) buffer[waiting++] = bytes[taken++];
  return taken;
}

inline bool CloseOutput(FileHandle file) {
  using namespace romsum_dos;
  bool written = true;
  if (waiting != 0) {
    uint16_t ax = 0x4000;  // one write of all that waits
    written = Dos(ax, file, waiting, buffer) && ax == waiting;
    waiting = 0;
  }
  uint16_t ax = 0x3E00;  // close, also after a failed write
  return Dos(ax, file, 0, nullptr) && written;
}

[[noreturn]] inline void EndProcess(uint8_t code) {
  asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | code)));
  __builtin_unreachable();
}
