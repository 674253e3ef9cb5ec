// For the files of link-time wraps of unicorn's internals (unicorn_*.cc):
// their signatures are unicorn's internals of exactly one version, which
// dosrun/CMakeLists.txt names and links them only with.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>

static_assert(UC_VERSION_MAJOR == WRAPS_UNICORN_MAJOR && UC_VERSION_MINOR == WRAPS_UNICORN_MINOR &&
                  UC_VERSION_PATCH == WRAPS_UNICORN_PATCH,
              "unicorn's headers are of the version the wraps are written for");

// The head of unicorn's TranslationBlock (exec-all.h), as tb_gen_code
// fills it.
struct BlockHead {
  uint64_t pc;  // CS base + IP
  uint64_t cs_base;
  uint32_t flags;
  uint16_t size;  // the guest bytes it was translated from
  uint16_t icount;
  uint32_t cflags;
  uint32_t trace_vcpu_dstate;  // never set by unicorn, which has no tracing
};
static_assert(offsetof(BlockHead, pc) == 0 && offsetof(BlockHead, cs_base) == 8 &&
              offsetof(BlockHead, flags) == 16 && offsetof(BlockHead, size) == 20 &&
              offsetof(BlockHead, cflags) == 24 && offsetof(BlockHead, trace_vcpu_dstate) == 28);
