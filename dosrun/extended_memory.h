// The one allocator of extended memory: the XMS driver and the DPMI host take their blocks from it.
//
// The RAM above the HMA, from kExtendedFirst (110000h) to --memory's end,
// is handed out in blocks here and nowhere else: the XMS driver's
// extended memory blocks (xms.cc, functions 09h, 0Ah, 0Fh, 89h, 8Fh) and
// the DPMI host's memory blocks (INT 31h 0501h-0503h) both come from
// Allocate and go back by Free, so the two never overlap and each sees
// what the other took as used. A block is named by its id (never 0, not
// given again), starts on a 4 KiB page (a DPMI block is page-aligned) and
// takes whole pages; its contents are not cleared. The callers keep their
// own handles and rules (XMS's locks and handle count) over the ids.
#pragma once

#include <cstdint>
#include <map>

#include "layout.h"
#include "machine.h"

namespace dosrun {

// The first byte the allocator hands out: the first page past the HMA.
constexpr uint32_t kExtendedFirst = (kHmaEnd + 0xFFF) & ~0xFFFu;
static_assert(kExtendedFirst == 0x110000);

class ExtendedMemory {
 public:
  // The blocks are in `machine`'s RAM, from kExtendedFirst to its end
  // (none with less memory).
  explicit ExtendedMemory(Machine& machine);

  struct Block {
    uint32_t base = 0;  // linear, where the block starts
    uint32_t size = 0;  // the bytes asked for
  };
  // A block of `bytes` (0 is a block with no memory), first fit from the
  // lowest address; its id, or 0 when no free run holds it.
  uint32_t Allocate(uint32_t bytes);
  // False for an id that names no block.
  bool Free(uint32_t id);
  enum class Resized { kDone, kNoBlock, kNoRoom };
  // The block of `id` made `bytes` long: in place where the pages after it
  // are free, else (with may_move) moved to the first free run that holds
  // it, its contents copied (as far as the smaller size) and the machine
  // told of the bytes written.
  Resized Resize(uint32_t id, uint32_t bytes, bool may_move);
  // The block of `id`, or null.
  const Block* Find(uint32_t id) const;
  // The bytes of the largest free run, and of all of them.
  uint32_t LargestFree() const;
  uint32_t TotalFree() const;
  // The range handed out, [begin, end): empty without extended memory.
  uint32_t begin() const { return begin_; }
  uint32_t end() const { return end_; }

 private:
  static uint32_t Pages(uint32_t bytes) { return (bytes + 0xFFFu) & ~0xFFFu; }
  // The first free run of `bytes` (whole pages) from the lowest address, as
  // the blocks but `skip` lie; false when there is none.
  bool FirstFit(uint32_t bytes, uint32_t skip, uint32_t* base) const;
  // The free bytes from `base` to the next block's start (or the end),
  // `skip` not counted as a block.
  uint32_t FreeAfter(uint32_t base, uint32_t skip) const;

  Machine& machine_;
  uint32_t begin_, end_;
  std::map<uint32_t, Block> blocks_;  // by id
  uint32_t next_id_ = 1;
};

}  // namespace dosrun
