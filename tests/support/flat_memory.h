// A flat 1 MiB memory for DOS services under test: seg:off is seg * 16 +
// off, every byte addressable up to the megabyte's end (flat_memory.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostdos/dos.h"

namespace hostdos_test {

class FlatMemory : public hostdos::Memory {
 public:
  FlatMemory() : bytes_(1 << 20) {}
  uint8_t* At(uint16_t seg, uint16_t off, size_t len) override {
    size_t at = size_t(seg) * 16 + off;
    return at + len <= bytes_.size() ? bytes_.data() + at : nullptr;
  }
  // Puts bytes (or an ASCIZ string) at seg:off.
  void Put(uint16_t seg, uint16_t off, const std::string& bytes, bool nul = true);
  std::string Get(uint16_t seg, uint16_t off, size_t len);

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace hostdos_test
