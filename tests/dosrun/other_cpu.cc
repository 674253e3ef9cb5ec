// Asks unicorn, linked as dosrun links it, for the guest CPU named on the
// command line and maps a page of memory, where unicorn sets the CPU up:
// x86 works and ends 0; a CPU that dosrun leaves out must end the run with
// the line and the exit code of unicorn_x86_only.cc. Run by tests/dosrun.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>

#include "messages.h"

namespace {

struct Cpu {
  const char* name;  // as unicorn_x86_only.cc names it
  uc_arch arch;
  int mode;
};

constexpr int kBig = UC_MODE_BIG_ENDIAN;
constexpr Cpu kCpus[] = {
    {"x86", UC_ARCH_X86, UC_MODE_16},
    {"arm", UC_ARCH_ARM, UC_MODE_ARM},
    {"arm64", UC_ARCH_ARM64, UC_MODE_ARM},
    {"m68k", UC_ARCH_M68K, kBig},
    {"mips", UC_ARCH_MIPS, UC_MODE_MIPS32 | kBig},
    {"mipsel", UC_ARCH_MIPS, UC_MODE_MIPS32},
    {"mips64", UC_ARCH_MIPS, UC_MODE_MIPS64 | kBig},
    {"mips64el", UC_ARCH_MIPS, UC_MODE_MIPS64},
    {"ppc", UC_ARCH_PPC, UC_MODE_PPC32 | kBig},
    {"ppc64", UC_ARCH_PPC, UC_MODE_PPC64 | kBig},
    {"riscv32", UC_ARCH_RISCV, UC_MODE_RISCV32},
    {"riscv64", UC_ARCH_RISCV, UC_MODE_RISCV64},
    {"s390", UC_ARCH_S390X, kBig},
    {"sparc", UC_ARCH_SPARC, UC_MODE_SPARC32 | kBig},
    {"sparc64", UC_ARCH_SPARC, UC_MODE_SPARC64 | kBig},
    {"tricore", UC_ARCH_TRICORE, UC_MODE_LITTLE_ENDIAN},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (const Cpu& cpu : kCpus) {
    if (std::strcmp(cpu.name, argv[1]) != 0) continue;
    dosrun::NameProgram("PROG.EXE");
    uc_engine* uc = nullptr;
    uc_err err = uc_open(cpu.arch, uc_mode(cpu.mode), &uc);
    if (err == UC_ERR_OK) err = uc_mem_map(uc, 0, 4096, UC_PROT_ALL);
    if (err != UC_ERR_OK) {
      std::fprintf(stderr, "%s: unicorn's error %d\n", cpu.name, int(err));
      return 1;
    }
    uc_close(uc);
    return 0;
  }
  std::fprintf(stderr, "%s: no such CPU here\n", argv[1]);
  return 2;
}
