// romsum as a native program on a Linux host: the ROM window is read whole
// from the host's ROM source when the window is made, and the file
// operations are hostdos's DOS services, issued as romsum issues them on DOS.
#include <cstdlib>

#include "hostdos/native.h"
#include "romsum/platform.h"
#include "romsum/rom_source.h"

namespace {

uint8_t rom[kRomWindowSize];
bool rom_read;

// One INT 21h with AX, BX, CX and DS:DX; AX comes back. True when DOS
// leaves the carry flag clear.
bool Dos(uint16_t& ax, uint16_t bx, uint16_t cx, const void* dx) {
  hostdos::Regs regs{};
  regs.ax = ax;
  regs.bx = bx;
  regs.cx = cx;
  if (dx != nullptr) {
    hostdos::native::FarAddress address = hostdos::native::AddressOf(dx);
    regs.ds = address.seg;
    regs.dx = address.off;
  }
  hostdos::native::Int21(regs);
  ax = regs.ax;
  return (regs.flags & hostdos::kCarryFlag) == 0;
}

// The file layer: what Write took waits here until the close.
constexpr uint16_t kBufferSize = 8;
char buffer[kBufferSize];
uint16_t waiting;

}  // namespace

RomWindow::RomWindow() { rom_read = ReadRomSource(rom); }

bool RomWindow::Available() const { return rom_read; }

uint8_t RomWindow::ReadByte(uint16_t offset) const { return rom[offset]; }

bool OpenOutputFile(const char* name, FileHandle* file) {
  uint16_t ax = 0x3D01;  // open, write only, compatibility sharing
  bool opened = Dos(ax, 0, 0, name);
  if (!opened) {
    if (ax != 2) return false;  // anything but "file not found"
    ax = 0x3C00;                // create, attribute 00h (normal)
    if (!Dos(ax, 0, 0x00, name)) return false;
  }
  *file = ax;
  waiting = 0;
  if (!opened) return true;
  // A write of 0 bytes at position 0: the file ends there. When it fails the
  // run ends, and DOS releases the handle with the process.
  uint16_t cut = 0x4000;
  return Dos(cut, *file, 0, name);
}

uint16_t WriteOutput(FileHandle, const char* bytes, uint16_t n) {
  uint16_t taken = 0;
  while (taken < n && waiting < kBufferSize) buffer[waiting++] = bytes[taken++];
  return taken;
}

bool CloseOutput(FileHandle file) {
  bool written = true;
  if (waiting != 0) {
    uint16_t ax = 0x4000;  // one write of all that waits
    written = Dos(ax, file, waiting, buffer) && ax == waiting;
    waiting = 0;
  }
  uint16_t ax = 0x3E00;  // close, also after a failed write
  return Dos(ax, file, 0, nullptr) && written;
}

void EndProcess(uint8_t code) {
  hostdos::Regs regs{};
  regs.ax = uint16_t(0x4C00 | code);
  hostdos::native::Int21(regs);  // ends the process
  std::_Exit(code);
}
