// DOS's memory arena: the chain of memory control blocks in conventional
// memory that services 48h, 49h and 4Ah walk, and the chain a loader lays
// at the start (see hostdos/README.md, "Memory").
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/dos.h"

namespace hostdos {

// The 16-byte header in the paragraph before each block.
struct MemoryControlBlock {
  uint8_t type;      // kMcbMiddle, or kMcbLast for the last block
  uint8_t owner[2];  // the owner's PSP segment; 0 = free
  uint8_t size[2];   // paragraphs of the block, the header not counted
  uint8_t unused[3];
  uint8_t name[8];   // the owner's program name (DOS 4 and later)
};
static_assert(offsetof(MemoryControlBlock, type) == 0x00);
static_assert(offsetof(MemoryControlBlock, owner) == 0x01);
static_assert(offsetof(MemoryControlBlock, size) == 0x03);
static_assert(offsetof(MemoryControlBlock, name) == 0x08);
static_assert(sizeof(MemoryControlBlock) == 16);

constexpr uint8_t kMcbMiddle = 'M';
constexpr uint8_t kMcbLast = 'Z';
constexpr uint16_t kMcbFree = 0;

// One block for LayArena: its header sits at segment `mcb`, the block
// follows it and runs for `size` paragraphs.
struct ArenaBlock {
  uint16_t mcb;
  uint16_t owner;
  uint16_t size;
  const char* name;  // up to 8 characters, or nullptr
};

// Writes the headers of consecutive blocks (each must start where the one
// before ends); the last gets kMcbLast. false when a header is not in
// memory or the blocks do not follow one another.
bool LayArena(Memory& mem, const ArenaBlock* blocks, int count);

}  // namespace hostdos
