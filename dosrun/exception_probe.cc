// Run by configure (dosrun/exception_reset.cmake), not part of dosrun: finds
// the word of the engine's saved CPU context in which unicorn notes the
// exception it is delivering, and prints "OFFSET SIZE" (the word's offset
// in a uc_context of SIZE bytes); exit 1 when no single word behaves so.
//
// The x86 CPU keeps the last contributory exception (divide error, #GP,
// #SS, #NP) until the exception is delivered, so that one within the
// delivery of another becomes a double fault. unicorn hands each exception
// to its interrupt hook and never delivers it itself, so the note stays:
// the program's second divide error becomes exception 8. The word is the
// one that is -1 before any exception, 0 after a divide error, and 8 after
// the second.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kCode = 0x1000;
const uint8_t kTwoDivides[] = {0xF6, 0xF1, 0xF6, 0xF1, 0xF4};  // div %cl; div %cl; hlt

// A call of the engine's that fails ends the probe with 1, naming it:
// configure then finds no note to rely on.
void Check(uc_err err, const char* call) {
  if (err == UC_ERR_OK) return;
  std::fprintf(stderr, "exception_probe: %s: %s\n", call, uc_strerror(err));
  std::exit(1);
}

struct Probe {
  size_t size = 0;
  std::vector<std::vector<uint8_t>> saved;  // before, after the first, after the second
  void Save(uc_engine* uc) {
    uc_context* context = nullptr;
    Check(uc_context_alloc(uc, &context), "uc_context_alloc");
    Check(uc_context_save(uc, context), "uc_context_save");
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(context);
    saved.emplace_back(bytes, bytes + size);
    Check(uc_context_free(context), "uc_context_free");
  }
};

void OnException(uc_engine* uc, uint32_t, void* data) {
  Probe* probe = static_cast<Probe*>(data);
  probe->Save(uc);
  uint32_t eip = 0;
  Check(uc_reg_read(uc, UC_X86_REG_EIP, &eip), "uc_reg_read");
  eip += 2;  // on past the DIV
  Check(uc_reg_write(uc, UC_X86_REG_EIP, &eip), "uc_reg_write");
  if (probe->saved.size() == 3) Check(uc_emu_stop(uc), "uc_emu_stop");
}

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t word;
  std::memcpy(&word, &bytes[offset], sizeof word);
  return word;
}

}  // namespace

int main() {
  uc_engine* uc = nullptr;
  Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
  Check(uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL), "uc_mem_map");
  Check(uc_mem_write(uc, kCode, kTwoDivides, sizeof kTwoDivides), "uc_mem_write");
  Probe probe;
  probe.size = uc_context_size(uc);
  probe.Save(uc);
  uc_hook hook;
  Check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(OnException), &probe, 1, 0),
        "uc_hook_add");
  Check(uc_emu_start(uc, kCode, kCode + sizeof kTwoDivides, 0, 0), "uc_emu_start");
  if (probe.saved.size() != 3) return 1;
  long found = -1;
  for (size_t at = 0; at + 4 <= probe.size; at += 4) {
    if (WordAt(probe.saved[0], at) != 0xFFFFFFFFu || WordAt(probe.saved[1], at) != 0 ||
        WordAt(probe.saved[2], at) != 8)
      continue;
    if (found >= 0) return 1;  // not one word: nothing to rely on
    found = long(at);
  }
  if (found < 0) return 1;
  std::printf("%ld %zu\n", found, probe.size);
  return 0;
}
