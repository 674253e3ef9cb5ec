#include "rom.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "layout.h"

namespace dosrun {

bool ReadRomFile(const std::string& path, std::vector<uint8_t>* rom, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "--rom " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kRomSize) {
    *error = "--rom " + path + ": " + std::to_string(bytes.size()) +
             " bytes, the ROM window takes exactly 8192";
    return false;
  }
  *rom = std::move(bytes);
  return true;
}

bool ReadHostRom(std::vector<uint8_t>* rom) {
  int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> bytes(kRomSize);
  ssize_t n = pread(fd, bytes.data(), bytes.size(), kRomStart);
  close(fd);
  if (n != ssize_t(kRomSize)) return false;
  *rom = std::move(bytes);
  return true;
}

}  // namespace dosrun
