// Link-time fitting of the static libunicorn to runs of a small DOS program:
// wraps (-Wl,--wrap=NAME) of the unicorn names that dosrun/CMakeLists.txt
// lists, linked only with the unicorn they are written for: a small first
// table of blocks here, the store path in unicorn_store_path.cc. Each wrap
// only changes a size or leaves out work that has no effect in unicorn's
// one thread; code that changes itself is tested (tests/dosrun, "code that
// changes itself"), and so is that each wrapper is in dosrun.
#include <cstddef>

#include "unicorn_wraps.h"  // the signatures below are of exactly that unicorn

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
