// Little-endian words and double words as DOS's structures hold them, in a
// program's memory and on a disk: the one home of that byte order for
// hostdos and dosrun.
#pragma once

#include <cstdint>

namespace hostdos {

inline uint16_t LoadWord(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LoadDword(const uint8_t* p) {
  return LoadWord(p) | uint32_t(LoadWord(p + 2)) << 16;
}
inline void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreDword(uint8_t* p, uint32_t v) {
  StoreWord(p, uint16_t(v));
  StoreWord(p + 2, uint16_t(v >> 16));
}

}  // namespace hostdos
