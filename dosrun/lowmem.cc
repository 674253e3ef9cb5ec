#include "lowmem.h"

#include <cstring>

#include "layout.h"

namespace dosrun {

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

  // A block device header: no next driver, one unit.
  uint8_t* dev = dos + kDeviceHeader;
  std::memset(dev, 0, 18);
  dev[0] = dev[1] = dev[2] = dev[3] = 0xFF;
  dev[6] = uint8_t(kFarReturn), dev[7] = uint8_t(kFarReturn >> 8);  // strategy
  dev[8] = uint8_t(kFarReturn), dev[9] = uint8_t(kFarReturn >> 8);  // interrupt
  dev[10] = 1;
}

FarPtr Vector(Machine& machine, uint8_t n) {
  return {machine.Word(0, uint16_t(4 * n + 2)), machine.Word(0, uint16_t(4 * n))};
}

}  // namespace dosrun
