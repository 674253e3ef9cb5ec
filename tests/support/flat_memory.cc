// The flat test memory's byte helpers.
#include "flat_memory.h"

#include <cstring>

namespace hostdos_test {

void FlatMemory::Put(uint16_t seg, uint16_t off, const std::string& bytes, bool nul) {
  // The terminator counts toward the length, so At's range check covers it: "AB" with nul asks for
  // 3 bytes.
  uint8_t* p = At(seg, off, bytes.size() + (nul ? 1 : 0));
  std::memcpy(p, bytes.data(), bytes.size());
  if (nul) p[bytes.size()] = 0;
}

std::string FlatMemory::Get(uint16_t seg, uint16_t off, size_t len) {
  const uint8_t* p = At(seg, off, len);
  // Takes exactly len bytes; a zero byte doesn't end the string.
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace hostdos_test
