// The volume's host I/O: whole reads and writes at image offsets, each
// write through (pwrite) before the call returns, and the cache of
// directory entries dropped where a write touches it.
#include <unistd.h>

#include <cerrno>

#include "fat/fat_volume.h"

namespace hostdos::internal {

FatResult FatVolume::PRead(off_t at, void* buf, size_t len) const {
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = pread(fd_, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FatResult::kReadFault;  // an error, or the image shrank
    p += n;
    at += n;
    len -= size_t(n);
  }
  return FatResult::kOk;
}

FatResult FatVolume::PWrite(off_t at, const void* buf, size_t len) {
  if (read_only_) return FatResult::kWriteProtected;
  if (dir_chunk_at_ >= 0 && at < dir_chunk_at_ + off_t(dir_chunk_len_) &&
      at + off_t(len) > dir_chunk_at_)
    dir_chunk_at_ = -1;  // what the chunk holds is changing
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = pwrite(fd_, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EROFS) return FatResult::kWriteProtected;
    if (n <= 0) return FatResult::kWriteFault;
    p += n;
    at += n;
    len -= size_t(n);
  }
  return FatResult::kOk;
}

}  // namespace hostdos::internal
