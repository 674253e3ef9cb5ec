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

}  // namespace

bool IssueInt21(uint16_t& ax, uint16_t bx, uint16_t cx, const void* dx) {
  hostdos::Regs regs{};
  regs.ax = ax;
  regs.bx = bx;
  regs.cx = cx;
  if (dx != nullptr) {
    hostdos::native::FarAddress address = hostdos::native::AddressOf(dx);
    regs.ds = address.seg;
    regs.dx = address.off;
  }
  hostdos::native::IssueInt21(regs);
  ax = regs.ax;
  return (regs.flags & hostdos::kCarryFlag) == 0;
}

RomWindow::RomWindow() { rom_read = ReadRomSource(rom); }

bool RomWindow::Available() const { return rom_read; }

uint32_t RomWindow::Total() const {
  uint32_t total = 0;
  for (uint16_t offset = 0; offset < kRomWindowSize; ++offset) total += rom[offset];
  return total;
}

void EndProcess(uint8_t code) {
  hostdos::Regs regs{};
  regs.ax = uint16_t(0x4C00 | code);
  hostdos::native::IssueInt21(regs);  // ends the process
  std::_Exit(code);
}
