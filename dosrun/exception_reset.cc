// unicorn's note of the exception under way, put back after each CPU
// exception the program takes (exception_reset.h): the word configure
// measured in libunicorn.a (exception_probe.cc) set back to "none" in the
// engine's saved CPU context, and the context restored.
#include "exception_reset.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dosrun {

#ifdef EXCEPTION_NOTE_AT

namespace {

constexpr size_t kNoteAt = EXCEPTION_NOTE_AT, kContextSize = EXCEPTION_CONTEXT_SIZE;
constexpr int32_t kNoException = -1;
static_assert(kNoteAt % sizeof(int32_t) == 0 && kNoteAt + sizeof(int32_t) <= kContextSize,
              "the note is a word inside the context");

// The process's one engine: one context, made at its first exception
// (a run that takes none pays nothing).
uc_context* g_context = nullptr;
bool g_unusable = false;

}  // namespace

void ExceptionDelivered(uc_engine* uc) {
  if (g_unusable) return;
  if (!g_context) {
    // Another build of the library than configure measured: its context
    // is not the one the offset is for.
    if (uc_context_size(uc) != kContextSize || uc_context_alloc(uc, &g_context) != UC_ERR_OK) {
      g_unusable = true;
      return;
    }
  }
  // A context that cannot be saved is not put back; one that cannot be put
  // back is not tried again (the note stays, as with no reset at all).
  if (uc_context_save(uc, g_context) != UC_ERR_OK) {
    g_unusable = true;
    return;
  }
  std::memcpy(reinterpret_cast<uint8_t*>(g_context) + kNoteAt, &kNoException,
              sizeof kNoException);
  if (uc_context_restore(uc, g_context) != UC_ERR_OK) g_unusable = true;
}

#else

void ExceptionDelivered(uc_engine*) {}

#endif

}  // namespace dosrun
