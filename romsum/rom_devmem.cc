// The ROM source of the native romsum on Linux: the machine's physical
// memory at 000FE000h, through /dev/mem.
#include <fcntl.h>
#include <unistd.h>

#include "romsum/rom_source.h"

namespace {
constexpr off_t kRomPhysical = off_t(kRomSegment) * 16;  // 000FE000h
}

bool ReadRomSource(uint8_t (&window)[kRomWindowSize]) {
  int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no such device, or no permission
  ssize_t n = pread(fd, window, sizeof window, kRomPhysical);
  close(fd);
  return n == ssize_t(sizeof window);  // a short read is no ROM either
}
