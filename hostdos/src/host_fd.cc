// Host fds of hostdos's own kept above the standard ones.
#include "host_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace hostdos::internal {

int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace hostdos::internal
