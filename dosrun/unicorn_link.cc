// Link-time fitting of the static libunicorn to runs of a small DOS program:
// wraps (-Wl,--wrap=NAME) of the unicorn names that dosrun/CMakeLists.txt
// lists, linked only with the unicorn they are written for. Each wrap only
// changes a size or leaves out work that has no effect in unicorn's one
// thread; code that changes itself is tested (tests/dosrun, "code that
// changes itself"), and so is that each wrapper is in dosrun.
#include <unicorn/unicorn.h>

#include <cstddef>

// The signatures below are unicorn's internals of exactly this version
// (dosrun/CMakeLists.txt says which, and links this file only with it).
static_assert(UC_VERSION_MAJOR == WRAPS_UNICORN_MAJOR && UC_VERSION_MINOR == WRAPS_UNICORN_MINOR &&
                  UC_VERSION_PATCH == WRAPS_UNICORN_PATCH,
              "unicorn's headers are of the version the wraps are written for");

namespace {

// Unicorn sizes its hash table of translated blocks for 32,768 of them and
// clears all 512 KiB of it at start: 128 fresh pages, a tenth of a short
// run. A DOS program translates a few hundred blocks; the table grows by
// itself (it is made with automatic resizing) when a program needs more.
constexpr size_t kFirstBlocks = 1024;

}  // namespace

struct qht;
extern "C" void __real_qht_init(qht* table, void* compare, size_t elements, unsigned mode);

extern "C" void __wrap_qht_init(qht* table, void* compare, size_t elements, unsigned mode) {
  __real_qht_init(table, compare, elements < kFirstBlocks ? elements : kFirstBlocks, mode);
}

// A guest store into a page that holds translated code goes through
// unicorn's slow path, which gathers and locks the descriptors of every
// page the store and the blocks on it touch (page_collection_lock: a tree
// built and freed per store, most of a short run's guest time, since a DOS
// program's data and stack share pages with its code). The locks guard
// against other CPU threads, and unicorn runs one: in 2.0.1 as built here
// no lock is taken at all (page_trylock_add never fails and locks
// nothing), and the collection is only a tree of the descriptors that
// page_collection_unlock frees; on the store path it goes to nothing else. So the store path (cputlb.c, the only caller
// outside translate-all.c) gets an empty collection, from a page far above
// the guest's megabyte where no code can be, and the check and drop of the
// translations the store hits run as before; no block list or descriptor
// is touched by the difference. uc_ctl_remove_cache (translate-all.c's own
// call, which --wrap does not reach) keeps the real collection.
struct uc_struct;
struct page_collection;
constexpr unsigned long long kNoCodePage = 1ull << 31;
extern "C" page_collection* __real_page_collection_lock_x86_64(uc_struct* uc,
                                                                unsigned long long start,
                                                                unsigned long long end);
extern "C" page_collection* __wrap_page_collection_lock_x86_64(uc_struct* uc,
                                                                unsigned long long,
                                                                unsigned long long) {
  return __real_page_collection_lock_x86_64(uc, kNoCodePage, kNoCodePage);
}
