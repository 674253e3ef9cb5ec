// Run by configure (dosrun/live_regs.cmake), not part of dosrun: finds where
// the engine keeps the registers that an interrupt hook reads, and how to
// reach its live CPU state, so that the hook reads them with plain loads.
// Prints "CPU_AT ENV_AT SIZE" and then the offset in the CPU state of EAX,
// EBX, ECX, EDX, ESI, EDI, EBP, ESP, DS, ES, SS, CS, EIP and CR0; exit 1
// when any of them is not found, or found more than once.
//
// A saved context (uc_context_save) is a copy of the CPU state behind a
// header: a register's offset is where the value written with uc_reg_write
// appears in the copy, the one place it does in two rounds of different
// values. The live state is found from the engine's handle: a pointer in
// the handle (at CPU_AT) to a block whose pointer at ENV_AT leads to bytes
// equal to the copy. Memory is read with process_vm_readv, which answers
// EFAULT where nothing is mapped, so a word that is no pointer is harmless.
#include <sys/uio.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// In the order dosrun holds them (machine.cc's kHeld without EFLAGS).
constexpr uc_x86_reg kRegs[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                                UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_DS,
                                UC_X86_REG_ES,  UC_X86_REG_SS,  UC_X86_REG_CS,
                                UC_X86_REG_EIP, UC_X86_REG_CR0};
constexpr int kCount = int(sizeof kRegs / sizeof kRegs[0]);
constexpr int kFirstSegment = 8, kCr0 = kCount - 1;
constexpr size_t kHandleScan = 16384, kBlockScan = 8192;

void Check(uc_err err, const char* call) {
  if (err == UC_ERR_OK) return;
  std::fprintf(stderr, "regs_probe: %s: %s\n", call, uc_strerror(err));
  std::exit(1);
}

// A value a round gives register i: distinct words, selectors of 16 bits,
// CR0 with PE clear (a selector written in protected mode would name a
// descriptor) and as many other bits set as the engine keeps.
uint32_t Value(int round, int i) {
  if (i == kCr0) return round == 0 ? 0x6005002Eu : 0x4001003Au;
  if (i >= kFirstSegment) return 0x1357u + 0x0911u * uint32_t(i) + 0x2468u * uint32_t(round);
  return 0x5A17C3E1u + 0x01234567u * uint32_t(i) + 0x10305070u * uint32_t(round);
}

std::vector<uint8_t> Saved(uc_engine* uc, size_t size) {
  uc_context* context = nullptr;
  Check(uc_context_alloc(uc, &context), "uc_context_alloc");
  Check(uc_context_save(uc, context), "uc_context_save");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(context);
  std::vector<uint8_t> saved(bytes, bytes + size);
  Check(uc_context_free(context), "uc_context_free");
  return saved;
}

// The one 4-aligned offset at which `value` appears, or -1.
long OnlyPlace(const std::vector<uint8_t>& bytes, uint32_t value) {
  long found = -1;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    uint32_t word;
    std::memcpy(&word, &bytes[at], 4);
    if (word != value) continue;
    if (found >= 0) return -1;
    found = long(at);
  }
  return found;
}

bool Read(uintptr_t from, void* to, size_t len) {
  iovec local{to, len}, remote{reinterpret_cast<void*>(from), len};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(len);
}

// The pointer words of the `len` bytes at `at` (as many as can be read).
std::vector<uintptr_t> Words(uintptr_t at, size_t len) {
  std::vector<uintptr_t> words(len / sizeof(uintptr_t));
  while (!words.empty() && !Read(at, words.data(), words.size() * sizeof(uintptr_t)))
    words.resize(words.size() / 2);
  return words;
}

bool IsState(uintptr_t at, const std::vector<uint8_t>& state) {
  std::vector<uint8_t> live(state.size());
  return at % 8 == 0 && Read(at, live.data(), live.size()) && live == state;
}

}  // namespace

int main() {
  uc_engine* uc = nullptr;
  Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
  Check(uc_mem_map(uc, 0, 0x10000, UC_PROT_ALL), "uc_mem_map");
  const size_t size = uc_context_size(uc);
  long at[kCount];
  for (int round = 0; round < 2; ++round) {
    uint32_t value[kCount];
    for (int i = 0; i < kCount; ++i) {
      uint64_t wide = Value(round, i);  // CR0's width in the engine
      Check(uc_reg_write(uc, kRegs[i], &wide), "uc_reg_write");
    }
    // What the engine keeps (it may add a bit of CR0's).
    for (int i = 0; i < kCount; ++i) {
      uint64_t wide = 0;
      Check(uc_reg_read(uc, kRegs[i], &wide), "uc_reg_read");
      value[i] = i < kFirstSegment || i == kCr0 || kRegs[i] == UC_X86_REG_EIP ? uint32_t(wide)
                                                                              : uint16_t(wide);
      if (i != kCr0 && value[i] != Value(round, i)) return 1;
    }
    const std::vector<uint8_t> saved = Saved(uc, size);
    for (int i = 0; i < kCount; ++i) {
      const long place = OnlyPlace(saved, value[i]);
      if (place < 0 || (round == 1 && place != at[i])) return 1;
      at[i] = place;
    }
  }
  // The state begins with the general registers, EAX first.
  const long header = at[0];
  for (int i = 0; i < kCount; ++i)
    if (at[i] < header) return 1;
  const std::vector<uint8_t> saved = Saved(uc, size);
  const std::vector<uint8_t> state(saved.begin() + header, saved.end());
  const uintptr_t handle = reinterpret_cast<uintptr_t>(uc);
  const std::vector<uintptr_t> handle_words = Words(handle, kHandleScan);
  long cpu_at = -1, env_at = -1;
  for (size_t i = 0; i < handle_words.size() && cpu_at < 0; ++i) {
    const std::vector<uintptr_t> block = Words(handle_words[i], kBlockScan);
    for (size_t j = 0; j < block.size(); ++j) {
      if (!IsState(block[j], state)) continue;
      cpu_at = long(i * sizeof(uintptr_t));
      env_at = long(j * sizeof(uintptr_t));
      break;
    }
  }
  if (cpu_at < 0) return 1;
  // The state found is the live one: a word written there is what the
  // engine reads.
  uintptr_t cpu, env;
  std::memcpy(&cpu, reinterpret_cast<uint8_t*>(uc) + cpu_at, sizeof cpu);
  std::memcpy(&env, reinterpret_cast<uint8_t*>(cpu) + env_at, sizeof env);
  const uint32_t mark = 0x2BAD5EEDu;
  std::memcpy(reinterpret_cast<uint8_t*>(env) + (at[1] - header), &mark, sizeof mark);
  uint32_t ebx = 0;
  Check(uc_reg_read(uc, UC_X86_REG_EBX, &ebx), "uc_reg_read");
  if (ebx != mark) return 1;
  std::printf("%ld %ld %zu", cpu_at, env_at, state.size());
  for (int i = 0; i < kCount; ++i) std::printf(" %ld", at[i] - header);
  std::printf("\n");
  return 0;
}
