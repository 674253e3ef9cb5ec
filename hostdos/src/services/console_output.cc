// 02h and 09h, DOS's character and string output: standard output (handle
// 1) through the one write path, so redirection, devices and protection are
// those of 40h.
#include "services/dos_state.h"

namespace hostdos::internal {

Outcome CharacterOutput(DosState& s, Regs& r, Memory&) {
  const uint8_t c = uint8_t(r.dx);
  ConsoleOutput(s, &c, 1);
  r.set_al(c);
  return Outcome::kDone;
}

// The text at DS:DX up to the first '$', which is not written. It is read
// and written a piece at a time, so no length is needed first. A text
// with no '$' ends at its segment's end (DOS would wrap round inside the
// segment and go on), or where memory ends.
Outcome StringOutput(DosState& s, Regs& r, Memory& m) {
  constexpr uint32_t kPiece = 256;
  uint32_t off = r.dx;
  bool ended = false;
  while (!ended && off < 0x10000) {
    uint32_t len = 0x10000 - off < kPiece ? 0x10000 - off : kPiece;
    const uint8_t* bytes = m.At(r.ds, uint16_t(off), len);
    while (!bytes && len > 1) bytes = m.At(r.ds, uint16_t(off), len /= 2);
    if (!bytes) break;
    uint32_t n = 0;
    while (n < len && bytes[n] != '$') ++n;
    ended = n < len;
    if (n) ConsoleOutput(s, bytes, uint16_t(n));
    off += len;
  }
  r.set_al('$');
  return Outcome::kDone;
}

}  // namespace hostdos::internal
