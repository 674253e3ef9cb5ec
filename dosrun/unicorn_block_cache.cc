// A link-time wrap (dosrun/CMakeLists.txt) of unicorn's search for a
// translated block by the guest's address: a large table of the blocks
// found, before the engine's hash table.
#include <cstdint>

#include "unicorn_wraps.h"  // the signatures below are of exactly that unicorn

struct CPUState;
struct TranslationBlock;
struct TCGContext;
extern "C" {
TranslationBlock* __real_tb_htable_lookup_x86_64(CPUState* cpu, uint64_t pc, uint64_t cs_base,
                                                 uint32_t flags, uint32_t cf_mask);
void __real_tcg_region_reset_all_x86_64(TCGContext* s);
}

namespace {

// An indirect jump or a RET in translated code (helper_lookup_tb_ptr) looks
// its target up in the CPU's table of 4,096 recent blocks, 64 slots to a
// page by the address's low bits, and else in the engine's hash table of
// all blocks (hashing the address, the flags and the physical page, which
// it looks up in the TLB). A program whose hot blocks share low bits (the
// calls and returns of bcc's long arithmetic) misses the first table at
// most jumps. Blocks found are kept here too, 16,384 slots by the whole
// address.
//
// A block kept is given back only when it is still what the engine's own
// comparison (tb_lookup_cmp) would take: the same address, CS base,
// flags and compile flags, and not invalidated (a block dropped by a store
// over its code, or by a host write, is marked so and stays in memory
// until the next flush). The physical page is the linear one: dosrun's
// real mode has no paging and its memory is mapped once, before the first
// block; blocks outside RAM are never in the engine's table. A flush of
// every block (tb_flush) gives their memory to new blocks: it ends in
// tcg_region_reset_all, called from translate-all.c, the one caller, and
// the table is emptied there. The trace state that the comparison also
// takes is never set (BlockHead).
//
// The compile flags that tb_lookup_cmp compares: CF_HASH_MASK with
// CF_INVALID, the mark of a dropped block.
constexpr uint32_t kComparedFlags = 0xFF0EFFFF;
constexpr uint32_t kInvalid = 0x00040000;
static_assert((kComparedFlags & kInvalid) != 0);

constexpr unsigned kSlotBits = 14;
const BlockHead* g_kept[1u << kSlotBits];

unsigned Slot(uint64_t pc) {
  return unsigned((pc * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

}  // namespace

extern "C" TranslationBlock* __wrap_tb_htable_lookup_x86_64(CPUState* cpu, uint64_t pc,
                                                            uint64_t cs_base, uint32_t flags,
                                                            uint32_t cf_mask) {
  const BlockHead*& kept = g_kept[Slot(pc)];
  if (const BlockHead* b = kept) {
    if (b->pc == pc && b->cs_base == cs_base && b->flags == flags &&
        (b->cflags & kComparedFlags) == cf_mask)
      return reinterpret_cast<TranslationBlock*>(const_cast<BlockHead*>(b));
  }
  TranslationBlock* tb = __real_tb_htable_lookup_x86_64(cpu, pc, cs_base, flags, cf_mask);
  if (tb) kept = reinterpret_cast<const BlockHead*>(tb);
  return tb;
}

extern "C" void __wrap_tcg_region_reset_all_x86_64(TCGContext* s) {
  for (const BlockHead*& kept : g_kept) kept = nullptr;
  __real_tcg_region_reset_all_x86_64(s);
}
