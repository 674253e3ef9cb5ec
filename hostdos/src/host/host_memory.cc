// ReadHostMemory: the host's physical memory through /dev/mem.
#include "hostdos/host_memory.h"

#include <fcntl.h>
#include <unistd.h>

namespace hostdos {

bool ReadHostMemory(uint32_t at, uint8_t* buf, size_t len) {
  int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no such device, or no permission
  ssize_t n = pread(fd, buf, len, off_t(at));
  close(fd);
  return n == ssize_t(len);  // a short read is no memory either
}

}  // namespace hostdos
