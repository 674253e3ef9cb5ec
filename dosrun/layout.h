// Where dosrun puts DOS's own things in the emulated first megabyte.
#pragma once

#include <cstdint>

namespace dosrun {

constexpr uint32_t kMemorySize = 0x100000;    // 1 MiB, the first megabyte
constexpr uint32_t kRamEnd = 0xA0000;         // conventional memory ends here
constexpr uint32_t kRomStart = 0xFE000;       // ROM window FE00:0000
constexpr uint32_t kRomSize = 0x2000;         // 8,192 bytes
// The DPMI host's own memory (dpmi.h): its mode-switch routines, its
// descriptor tables and the protected-mode interrupt stubs, 16 KiB of RAM
// in the upper memory area at C800:0000 that the program reads and runs but
// cannot write.
constexpr uint16_t kDpmiSeg = 0xC800;
constexpr uint32_t kDpmiBase = uint32_t(kDpmiSeg) * 16;
constexpr uint32_t kDpmiSize = 0x4000;
static_assert(kDpmiBase >= kRamEnd && kDpmiBase + kDpmiSize <= kRomStart &&
              kDpmiBase % 0x1000 == 0 && kDpmiSize % 0x1000 == 0,
              "the DPMI host's pages lie in the empty area, whole");

// RAM goes on from 1 MiB (extended memory) to the size of --memory. A20
// is on, as with a DOS loaded high: FFFF:0010 is 100000h, and real mode
// reaches up to FFFF:FFFF, 10FFEFh; those 65,520 bytes are the high
// memory area (HMA), the XMS driver's to give (xms.cc).
constexpr uint32_t kExtendedStart = kMemorySize;
constexpr uint32_t kRealModeEnd = 0xFFFFu * 16 + 0x10000;  // 10FFF0h
constexpr uint32_t kHmaEnd = kRealModeEnd;
// --memory, in MiB: 1 is a PC without extended memory; the top GiB of the
// 32-bit address space stays empty, as a PC keeps it for its devices.
constexpr uint32_t kDefaultMemoryMiB = 16;
constexpr uint32_t kMinMemoryMiB = 1;
constexpr uint32_t kMaxMemoryMiB = 3072;

// DOS's own segment: stub n (INT n; IRET; NOP) at offset 4*n, so the vector
// table dosrun builds points vector n at kDosSeg:4n.
constexpr uint16_t kDosSeg = 0x0050;
constexpr uint16_t StubOffset(uint8_t n) { return uint16_t(4 * n); }
// The stub's IRET, just after its INT n: where a served interrupt returns from.
constexpr uint16_t StubIret(uint8_t n) { return uint16_t(StubOffset(n) + 2); }
// INT FFh marking the return from the program's INT 24h handler into DOS.
constexpr uint16_t kCriticalReturn = 0x0400;
constexpr uint16_t kDeviceHeader = 0x0410;    // BP:SI at INT 24h
constexpr uint16_t kDeviceHeaderSize = 18;    // lowmem.cc's DeviceHeader
// The interrupt dosrun's own code raises where the host takes over: the
// XMS entry's and the DPMI host's calls, each told apart by where it is.
constexpr uint8_t kHostInt = 0xFD;
// The XMS driver's entry (INT 2Fh 4310h gives it): a far call lands on a
// short jump and three NOPs, as the XMS specification wants its entry so
// that another driver can hook it, then INT FDh (the call served, xms.cc)
// and RETF. In the bytes between the device header and kFarReturn.
constexpr uint16_t kXmsEntry = 0x0424;
constexpr uint16_t kXmsCall = kXmsEntry + 5;  // its INT FDh
constexpr uint16_t kXmsEntrySize = 8;
constexpr uint16_t kFarReturn = 0x0430;       // RETF for the device header
static_assert(kXmsEntry >= kDeviceHeader + kDeviceHeaderSize && kXmsEntry + kXmsEntrySize <= kFarReturn,
              "the XMS entry lies between the device header and the RETF");
// A REP string store that writes over itself runs from a copy here: the
// instruction (13 bytes at most) and INT FEh (rep_pin.h), in the rest of
// the paragraph after the RETF.
constexpr uint16_t kRepPin = kFarReturn + 1;
constexpr uint16_t kRepPinSize = 15;

// The first paragraph past DOS's own things in its segment: the arena may
// start there.
constexpr uint16_t kDosEnd = uint16_t((kDosSeg * 16u + kRepPin + kRepPinSize + 15) / 16);
static_assert(kDosEnd == (kDosSeg * 16u + kFarReturn + 1 + 15) / 16,
              "the copy takes no paragraph of the arena's");

// DOS's memory arena (hostdos/arena.h): a control block before the
// environment, one before the program's block (its PSP first), and one
// before the free memory after it, if any. The environment's block is
// sized to what it holds and lies just below the PSP's header; the PSP is
// at kPspSeg when that leaves room from kDosEnd on (an environment of
// up to 416 bytes), else just past an arena that starts at kDosEnd.
constexpr uint16_t kPspSeg = 0x00B0;
struct ProgramPlace {
  uint16_t arena;        // the environment's block header, the arena's first
  uint16_t environment;
  uint16_t psp;          // program segment prefix
  uint16_t load;         // an MZ image (a COM image is at psp:0100)
};
constexpr ProgramPlace PlaceProgram(uint16_t env_paragraphs) {
  const uint16_t low = uint16_t(kDosEnd + env_paragraphs + 2);
  const uint16_t psp = low > kPspSeg ? low : kPspSeg;
  return {uint16_t(psp - env_paragraphs - 2), uint16_t(psp - env_paragraphs - 1), psp,
          uint16_t(psp + 0x10)};
}
static_assert(PlaceProgram(26).psp == kPspSeg && PlaceProgram(27).psp == kPspSeg + 1,
              "416 bytes of environment below kPspSeg");
static_assert(PlaceProgram(0x800).arena == kDosEnd &&
              PlaceProgram(0x800).environment + 0x800 + 1 == PlaceProgram(0x800).psp,
              "each block follows the header before it");
constexpr uint16_t kMemTop = 0xA000;          // first segment past the program

constexpr uint16_t kTrap = 0x0100;
constexpr uint16_t kInterrupt = 0x0200;

}  // namespace dosrun
