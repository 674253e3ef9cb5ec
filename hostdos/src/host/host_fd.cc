// Host fds of hostdos's own kept above the standard ones; input waiting on a
// host fd; 42h's position, and how far 3Fh and 40h go, on a host file;
// the one write loop of a host fd.
#include "host/host_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hostdos/drive.h"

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
    // A file polls readable at its end too: ready is a byte before the end
    // (for DOS, never one past its last position).
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && at < st.st_size && WithinDos(uint64_t(at), 1) == 1;
  }
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool SeekAsDos(int fd, uint8_t origin, int32_t offset, uint32_t* pos) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // From the start, the offset is the position (a negative one wraps).
  const off_t wanted = origin == 0 ? off_t(uint32_t(offset)) : off_t(offset);
  off_t at = lseek(fd, wanted, kWhence[origin]);
  off_t base;
  if (at >= 0) {
    base = at - wanted;
  } else {
    if (errno != EINVAL) return false;
    base = lseek(fd, 0, kWhence[origin]);  // before the start: DOS wraps
    if (base < 0) return false;
  }
  if (base > off_t(kLastDosPosition)) base = off_t(kLastDosPosition);
  const uint32_t to = uint32_t(uint64_t(base) + uint64_t(int64_t(wanted)));
  // Only asked where it is (a redirected input read past the edge): it
  // stays there, and what follows it is not written over.
  const bool asked = origin == 1 && offset == 0;
  if (at != off_t(to) && !asked && lseek(fd, off_t(to), SEEK_SET) < 0) return false;
  *pos = to;
  return true;
}

int WriteToHost(int fd, const uint8_t* buf, size_t len, bool stop_at_signal, size_t* written) {
  size_t total = 0;
  int err = 0;
  while (total < len) {
    ssize_t n = write(fd, buf + total, len - total);
    if (n > 0) {
      total += size_t(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) {
      if (!stop_at_signal) continue;
      if (total == 0) err = EINTR;
      break;
    }
    if (errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    if (total == 0) err = errno;
    break;
  }
  *written = total;
  return err;
}

bool RoomOnHost(int fd, bool at_end, uint16_t* len) {
  off_t at;
  if (at_end) {
    // Another process appending at the same time can still take the file
    // past the edge: the kernel, not we, picks where an append lands.
    struct stat st;
    at = fstat(fd, &st) == 0 ? st.st_size : -1;
  } else {
    at = lseek(fd, 0, SEEK_CUR);
  }
  if (at < 0) return false;
  *len = WithinDos(uint64_t(at), *len);
  return true;
}

bool CutAsDos(int fd, uint64_t at) {
  if (at >= kLastDosPosition) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (uint64_t(st.st_size) >= kLastDosPosition) return true;
    at = kLastDosPosition;
  }
  return ftruncate(fd, off_t(at)) == 0;
}

}  // namespace hostdos::internal
