// DOS's low memory as dosrun lays it: vectors, stubs, markers, a device header, the XMS entry.
#include "lowmem.h"

#include <cstddef>
#include <cstring>

#include "hostdos/words.h"
#include "layout.h"

namespace dosrun {
namespace {

// A device driver's header as DOS chains its drivers: the block device
// that INT 24h's BP:SI names.
struct DeviceHeader {
  uint8_t next[4];        // far pointer to the next driver, FFFF:FFFF none
  uint8_t attributes[2];  // 0: a block device
  uint8_t strategy[2];    // the entry points, offsets in the header's segment
  uint8_t interrupt[2];
  uint8_t units;          // a block device's number of units
  uint8_t reserved[7];
};
static_assert(offsetof(DeviceHeader, attributes) == 0x04);
static_assert(offsetof(DeviceHeader, strategy) == 0x06);
static_assert(offsetof(DeviceHeader, interrupt) == 0x08);
static_assert(offsetof(DeviceHeader, units) == 0x0A);
static_assert(sizeof(DeviceHeader) == kDeviceHeaderSize);

}  // namespace

void BuildLowMemory(Machine& machine) {
  uint8_t* mem = machine.memory();
  uint8_t* dos = mem + uint32_t(kDosSeg) * 16;
  for (int n = 0; n < 256; ++n) {
    FarPtr v = DefaultVector(uint8_t(n));
    machine.SetWord(0, uint16_t(4 * n), v.off);
    machine.SetWord(0, uint16_t(4 * n + 2), v.seg);
    uint8_t* stub = dos + StubOffset(uint8_t(n));
    stub[0] = 0xCD;  // INT n
    stub[1] = uint8_t(n);
    stub[2] = 0xCF;  // IRET
    stub[3] = 0x90;
  }
  dos[kCriticalReturn] = 0xCD;  // INT FFh: the marker, never executed through
  dos[kCriticalReturn + 1] = 0xFF;
  dos[kFarReturn] = 0xCB;  // RETF
  // The XMS driver's entry: JMP SHORT over three NOPs, INT FDh, RETF.
  constexpr uint8_t kXmsEntryCode[] = {0xEB, 0x03, 0x90, 0x90, 0x90, 0xCD, kHostInt, 0xCB};
  static_assert(sizeof kXmsEntryCode == kXmsEntrySize && kXmsEntryCode[kXmsCall - kXmsEntry] == 0xCD);
  std::memcpy(dos + kXmsEntry, kXmsEntryCode, sizeof kXmsEntryCode);

  // A block device header: no next driver, one unit.
  DeviceHeader dev{};
  std::memset(dev.next, 0xFF, sizeof dev.next);
  hostdos::StoreWord(dev.strategy, kFarReturn);
  hostdos::StoreWord(dev.interrupt, kFarReturn);
  dev.units = 1;
  std::memcpy(dos + kDeviceHeader, &dev, sizeof dev);
}

FarPtr Vector(Machine& machine, uint8_t n) {
  return {machine.Word(0, uint16_t(4 * n + 2)), machine.Word(0, uint16_t(4 * n))};
}

}  // namespace dosrun
