// The ROM window's bytes: from a file (--rom) or from the host's own memory.
#include "rom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostdos/host_memory.h"
#include "layout.h"

namespace dosrun {

bool ReadRomFile(const std::string& path, std::vector<uint8_t>* rom, std::string* error) {
  // Not waiting in the open, and only a regular file: a FIFO or a device
  // could block or never end.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "--rom " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "--rom " + path + ": " +
             (S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file");
    close(fd);
    return false;
  }
  // One byte more than the window tells a longer file from an exact one
  // without reading it all.
  std::vector<uint8_t> bytes(kRomSize + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "--rom " + path + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got != kRomSize) {
    *error = "--rom " + path + ": " + (got > kRomSize ? std::string("more than 8192") : std::to_string(got)) +
             " bytes, the ROM window takes exactly 8192";
    return false;
  }
  bytes.resize(kRomSize);
  *rom = std::move(bytes);
  return true;
}

bool ReadHostRom(std::vector<uint8_t>* rom) {
  std::vector<uint8_t> bytes(kRomSize);
  if (!hostdos::ReadHostMemory(kRomStart, bytes.data(), bytes.size())) return false;
  *rom = std::move(bytes);
  return true;
}

}  // namespace dosrun
