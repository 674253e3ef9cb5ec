// The 8,192 bytes of the ROM window FE000h-FFFFFh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dosrun {

// From FILE (exactly 8,192 bytes); false with *error otherwise.
bool ReadRomFile(const std::string& path, std::vector<uint8_t>* rom, std::string* error);

// The host's own window from /dev/mem; false when it cannot be read.
bool ReadHostRom(std::vector<uint8_t>* rom);

}  // namespace dosrun
