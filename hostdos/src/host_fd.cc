// Host fds of hostdos's own kept above the standard ones; input waiting on a host fd.
#include "host_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostdos::internal {

int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool InputReady(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A file polls readable at its end too: ready is a byte before the end.
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && at < st.st_size;
  }
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace hostdos::internal
