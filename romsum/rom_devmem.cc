// The ROM source of the native romsum on Linux: the machine's physical
// memory at 000FE000h, through /dev/mem.
#include "hostdos/host_memory.h"
#include "romsum/rom_source.h"

bool ReadRomSource(uint8_t (&window)[kRomWindowSize]) {
  return hostdos::ReadHostMemory(uint32_t(kRomSegment) * 16, window, sizeof window);
}
