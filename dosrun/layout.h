// Where dosrun puts DOS's own things in the emulated first megabyte.
#pragma once

#include <cstdint>

namespace dosrun {

constexpr uint32_t kMemorySize = 0x100000;    // 1 MiB
constexpr uint32_t kRamEnd = 0xA0000;         // conventional memory ends here
constexpr uint32_t kRomStart = 0xFE000;       // ROM window FE00:0000
constexpr uint32_t kRomSize = 0x2000;         // 8,192 bytes

// DOS's own segment: stub n (INT n; IRET; NOP) at offset 4*n, so the vector
// table dosrun builds points vector n at kDosSeg:4n.
constexpr uint16_t kDosSeg = 0x0050;
constexpr uint16_t StubOffset(uint8_t n) { return uint16_t(4 * n); }
// The stub's IRET, just after its INT n: where a served interrupt returns from.
constexpr uint16_t StubIret(uint8_t n) { return uint16_t(StubOffset(n) + 2); }
// INT FFh marking the return from the program's INT 24h handler into DOS.
constexpr uint16_t kCriticalReturn = 0x0400;
constexpr uint16_t kDeviceHeader = 0x0410;    // BP:SI at INT 24h
constexpr uint16_t kFarReturn = 0x0430;       // RETF for the device header

// DOS's memory arena (hostdos/arena.h): a control block before the
// environment, one before the program's block (its PSP first), and one
// before the free memory after it, if any.
constexpr uint16_t kArenaSeg = 0x009F;        // the environment's block header
constexpr uint16_t kEnvSeg = 0x00A0;          // environment, 240 bytes
constexpr uint16_t kEnvParagraphs = 0x000F;
constexpr uint16_t kPspSeg = 0x00B0;          // program segment prefix
static_assert(kEnvSeg == kArenaSeg + 1 && kPspSeg == kEnvSeg + kEnvParagraphs + 1,
              "each block follows the header before it");
constexpr uint16_t kLoadSeg = kPspSeg + 0x10; // image
constexpr uint16_t kMemTop = 0xA000;          // first segment past the program

constexpr uint16_t kTrap = 0x0100;
constexpr uint16_t kInterrupt = 0x0200;

}  // namespace dosrun
