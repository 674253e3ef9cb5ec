// Link-time wraps that take the guest's stores off unicorn's slow path:
// stores into pages without translated code go straight to memory, and
// those into pages with code check and drop what they hit without a tree
// made and freed per store; and the host's writes into guest memory tell
// the engine only when they fall on bytes that code was translated from.
// Linked only with the unicorn they are written for (dosrun/CMakeLists.txt);
// code that changes itself is tested (tests/dosrun, "code that changes
// itself", "host writes over code that ran").
#include <unicorn/unicorn.h>

#include <algorithm>
#include <bitset>
#include <cstdint>

#include "crash.h"
#include "layout.h"
#include "unicorn_store_path.h"
#include "unicorn_wraps.h"  // the signatures below are of exactly that unicorn

struct uc_struct;
struct CPUState;
struct RAMBlock;
struct page_collection;
struct TranslationBlock;
// unicorn's MemTxAttrs: bit-fields in one unsigned int, passed as one.
struct MemTxAttrs {
  unsigned bits;
};
static_assert(sizeof(MemTxAttrs) == 4, "MemTxAttrs is passed as one 32-bit word");

extern "C" {
page_collection* __real_page_collection_lock_x86_64(uc_struct* uc, uint64_t start, uint64_t end);
void __real_page_collection_unlock_x86_64(page_collection* set);
void __real_tlb_set_page_with_attrs_x86_64(CPUState* cpu, uint64_t vaddr, uint64_t paddr,
                                           MemTxAttrs attrs, int prot, int mmu_idx,
                                           uint64_t size);
void __real_tlb_protect_code_x86_64(uc_struct* uc, uint64_t ram_addr);
TranslationBlock* __real_tb_gen_code_x86_64(CPUState* cpu, uint64_t pc, uint64_t cs_base,
                                            uint32_t flags, int cflags);
// Called, not wrapped: what the engine's own dirty-memory tracking would
// call, had Debian's build of it not left that tracking out.
void tlb_set_dirty_x86_64(CPUState* cpu, uint64_t vaddr);
void tlb_reset_dirty_x86_64(CPUState* cpu, uintptr_t host_start, uintptr_t length);
void* qemu_map_ram_ptr_x86_64(uc_struct* uc, RAMBlock* block, uint64_t ram_addr);
}

namespace {

// ------------------------------------------------- the collection, lent
// The slow path of a store into a page with code gathers and locks the
// descriptors of the pages the store touches (page_collection_lock) and
// frees them after (page_collection_unlock). The locks guard against other
// CPU threads; unicorn runs one, and in 2.0.1 as built here they lock
// nothing. The store path (cputlb.c, the only caller of the two outside
// translate-all.c) is therefore lent one empty collection, from a page far
// above the guest's megabyte where no code can be, and gives it back; the
// check and drop of the translations the store hits run as before. When
// the store hits the block that is running, translate-all.c frees the
// collection through its own call (which the wrap does not reach) and
// leaves by a long jump: the collection lent never comes back, and the
// next store gets a new one. uc_ctl_remove_cache, translate-all.c's own
// call too, keeps the real collection.
constexpr uint64_t kNoCodePage = 1ull << 36;
static_assert(kNoCodePage > (uint64_t(dosrun::kMaxMemoryMiB) << 21),
              "the page lent from lies above every ram_addr of the guest's RAM");
page_collection* g_lent = nullptr;  // out with a store, or freed by the engine
page_collection* g_kept = nullptr;  // back from its store, ready to lend

// --------------------------------------------- pages that hold code
// Debian's unicorn 2.0.1 leaves out the engine's dirty-memory tracking, so
// every writable page's TLB entry keeps TLB_NOTDIRTY and every store takes
// the slow path, code on the page or not. These wraps do what the tracking
// would: an entry made for a page on which no block was ever translated
// loses the flag (tlb_set_dirty), and when a page gets its first block
// (tlb_protect_code, from translate-all.c at each page's first block,
// also the blocks it makes itself) the entries of that page get it back
// (tlb_reset_dirty) before any of the block's code runs. A page once
// marked stays marked, so its entries keep the flag however often its
// blocks are dropped and made again.
//
// Marks are by physical page, as tlb_set_page is given its address.
// tlb_protect_code is given a ram_addr, the engine's own numbering of its
// RAM blocks (conventional memory at 0, extended memory wherever the
// engine put its block), so its page is found by where the host's byte
// lies: every RAM block is a part of the machine's one buffer, whose
// offset is the physical address (NoteGuestMemory). A page outside the
// buffer counts as holding code: its stores stay on the slow path, which
// is always right.
constexpr unsigned kPageBits = 12;
constexpr uint64_t kPageSize = 1ull << kPageBits;
constexpr uint64_t kPages = (uint64_t(dosrun::kMaxMemoryMiB) << 20) >> kPageBits;
std::bitset<kPages> g_code;  // 96 KiB, untouched where no code is
const uint8_t* g_guest = nullptr;
uint64_t g_guest_pages = 0;
// The one CPU of the process's one engine, from its first TLB fill: no
// entry exists to mend before it.
CPUState* g_cpu = nullptr;

bool HoldsCode(uint64_t page) { return page >= g_guest_pages || g_code[page]; }

// ------------------------------------------ bytes that code came from
// A service writes its answers (a DTA, a buffer, a frame) into pages that
// often hold code too: a COM's DTA is in its PSP, the page of its first
// code. Only a block translated from the bytes written needs dropping, so
// each block's bytes are marked when it is made (tb_gen_code, called from
// cpu-exec.c), and a host write over none of them leaves the engine alone:
// dropping by range walks and locks the page's descriptors, a tree made
// and freed each time. A byte once marked stays marked. The marks are by
// linear address, the block's pc: the physical one, as dosrun's real mode
// has no paging.
//
// The first block made checks that its head (BlockHead) holds what
// tb_gen_code was given; if not, the marks are never used and every write
// is told.

enum class Marks { kUnchecked, kKept, kUnknown };
Marks g_marks = Marks::kUnchecked;
constexpr unsigned kWordBits = 64;
uint64_t g_code_bytes[dosrun::kMemorySize / kWordBits];

// The bits [begin, end) of word `word` of the marks.
uint64_t Bits(uint64_t word, uint64_t begin, uint64_t end) {
  const uint64_t low = word * kWordBits;
  const uint64_t from = begin > low ? begin - low : 0;
  const uint64_t to = end < low + kWordBits ? end - low : kWordBits;
  return (to == kWordBits ? ~0ull : (1ull << to) - 1) & ~((1ull << from) - 1);
}

void MarkBytes(uint64_t begin, uint64_t end) {
  end = end < dosrun::kMemorySize ? end : dosrun::kMemorySize;
  for (uint64_t word = begin / kWordBits; word * kWordBits < end; ++word)
    g_code_bytes[word] |= Bits(word, begin, end);
}

bool AnyMarked(uint64_t begin, uint64_t end) {
  for (uint64_t word = begin / kWordBits; word * kWordBits < end; ++word)
    if (g_code_bytes[word] & Bits(word, begin, end)) return true;
  return false;
}

}  // namespace

// The span from the lend to its return (or to the restart's long jump,
// unicorn_rep.cc) is the engine's handling of the program's store into a
// page with code: a crash in it is named as such (crash.h).
extern "C" page_collection* __wrap_page_collection_lock_x86_64(uc_struct* uc, uint64_t start,
                                                                uint64_t) {
  dosrun::NoteStoreIntoCode(uint32_t(start));
  page_collection* set = g_kept ? g_kept : __real_page_collection_lock_x86_64(uc, kNoCodePage,
                                                                               kNoCodePage);
  g_kept = nullptr;
  g_lent = set;
  return set;
}

extern "C" void __wrap_page_collection_unlock_x86_64(page_collection* set) {
  if (set == g_lent) {
    dosrun::NoteStoreDone();
    g_lent = nullptr;
    g_kept = set;
    return;
  }
  __real_page_collection_unlock_x86_64(set);
}

extern "C" void __wrap_tlb_set_page_with_attrs_x86_64(CPUState* cpu, uint64_t vaddr,
                                                      uint64_t paddr, MemTxAttrs attrs, int prot,
                                                      int mmu_idx, uint64_t size) {
  __real_tlb_set_page_with_attrs_x86_64(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  g_cpu = cpu;
  // Only an entry of RAM carries the flag alone; MMIO, the ROM window, the
  // read-only pages and watched pages keep theirs.
  if (!HoldsCode(paddr >> kPageBits)) tlb_set_dirty_x86_64(cpu, vaddr);
}

extern "C" void __wrap_tlb_protect_code_x86_64(uc_struct* uc, uint64_t ram_addr) {
  __real_tlb_protect_code_x86_64(uc, ram_addr);
  const uint8_t* host = static_cast<const uint8_t*>(
      qemu_map_ram_ptr_x86_64(uc, nullptr, ram_addr & ~(kPageSize - 1)));
  if (!g_guest || host < g_guest) return;
  const uint64_t page = uint64_t(host - g_guest) >> kPageBits;
  if (HoldsCode(page)) return;
  g_code[page] = true;
  if (g_cpu) tlb_reset_dirty_x86_64(g_cpu, reinterpret_cast<uintptr_t>(host), kPageSize);
}

extern "C" TranslationBlock* __wrap_tb_gen_code_x86_64(CPUState* cpu, uint64_t pc,
                                                       uint64_t cs_base, uint32_t flags,
                                                       int cflags) {
  TranslationBlock* tb = __real_tb_gen_code_x86_64(cpu, pc, cs_base, flags, cflags);
  const BlockHead* head = reinterpret_cast<const BlockHead*>(tb);
  if (g_marks == Marks::kUnchecked)
    g_marks = head->pc == pc && head->cs_base == cs_base && head->flags == flags ? Marks::kKept
                                                                                  : Marks::kUnknown;
  if (g_marks == Marks::kKept) MarkBytes(head->pc, head->pc + head->size);
  return tb;
}

void dosrun::NoteGuestMemory(const uint8_t* memory, uint64_t size) {
  g_guest = memory;
  g_guest_pages = std::min<uint64_t>(size >> kPageBits, kPages);
}

bool dosrun::MayHoldCode(uint32_t begin, uint32_t end) {
  if (g_marks == Marks::kKept && end <= kMemorySize) return AnyMarked(begin, end);
  for (uint64_t page = begin >> kPageBits; page << kPageBits < end; ++page)
    if (HoldsCode(page)) return true;
  return false;
}
