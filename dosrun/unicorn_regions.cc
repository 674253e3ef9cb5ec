// A link-time wrap (dosrun/CMakeLists.txt) of unicorn's allocation of a
// translated block: the engine's one region of translation buffer is
// counted as in use from the start, so that a full buffer is flushed.
#include <cstddef>

#include "unicorn_wraps.h"  // the signature below is of exactly that unicorn

struct TCGContext;
struct TranslationBlock;
extern "C" TranslationBlock* __real_tcg_tb_alloc_x86_64(TCGContext* s);

namespace {

// The translator's buffer is cut into regions (one, in unicorn 2.0.1's
// one-thread build), of which the context counts those handed out; when
// the buffer is full, tcg_tb_alloc takes the next region, and when none is
// left it fails and tb_gen_code flushes every block (tb_flush, which hands
// out region 0 again and counts it). unicorn starts translating into region
// 0 without counting it, so the first full buffer "takes" region 0 again:
// new blocks are written over blocks that are still linked, hashed and on
// their pages' lists, and the next drop of a page's translations walks the
// overwritten ones (a store over code dies there by SIGBUS or SIGSEGV, in
// a run of 5 to 7 seconds that fills the buffer's 1 GiB). The wrap counts
// region 0 as handed out before the first block, as the flush does; the
// first full buffer is then flushed.
//
// Where the two counts are in the context: configure reads them from
// tcg_tb_alloc's and tcg_region_reset_all's code in libunicorn.a
// (translation_regions.cmake).
constexpr size_t kRegionsAt = REGION_COUNT_AT;      // how many regions
constexpr size_t kHandedOutAt = REGION_CURRENT_AT;  // how many handed out
static_assert(kRegionsAt % alignof(size_t) == 0 && kHandedOutAt % alignof(size_t) == 0 &&
                  kRegionsAt != kHandedOutAt,
              "two words of the context");

size_t& Word(TCGContext* s, size_t at) {
  return *reinterpret_cast<size_t*>(reinterpret_cast<char*>(s) + at);
}

}  // namespace

extern "C" TranslationBlock* __wrap_tcg_tb_alloc_x86_64(TCGContext* s) {
  size_t& handed_out = Word(s, kHandedOutAt);
  if (handed_out == 0 && Word(s, kRegionsAt) == 1) handed_out = 1;
  return __real_tcg_tb_alloc_x86_64(s);
}
