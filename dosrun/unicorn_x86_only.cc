// Keeps the guest CPUs other than x86 out of the static dosrun: Debian's
// libunicorn.a carries every architecture unicorn emulates, and uc_open and
// the uc_context_reg_* calls name the entry points of each. The linker takes
// a member of an archive only to define a name still missing, so defining
// those entry points here leaves the other architectures' members (about
// 14 MB of dosrun's 16) in the archive. dosrun/CMakeLists.txt links this
// file only with the unicorn it is written for, after checking that
// libunicorn.a defines each name below; it reads the CPUs from the
// LEFT_OUT lines, one a line.
#include <unistd.h>

#include <cstdio>

#include "exit_codes.h"
#include "messages.h"

namespace {

// dosrun asks unicorn for UC_ARCH_X86 alone, so none of these is ever
// called; if one were, the run ends here with a line that says why, not
// in code that is not there.
[[noreturn]] void LeftOut(const char* entry) {
  std::fprintf(dosrun::Messages(),
               "dosrun: %s: the CPU emulator was asked for a CPU that dosrun leaves out (%s)\n",
               dosrun::ProgramName(), entry);
  _exit(dosrun::exit_code::kFault);
}

}  // namespace

// Each CPU's three entry points, as unicorn's uc.c names them. They take
// unicorn's own arguments, which a stub that never returns has no use for.
#define LEFT_OUT(cpu)                                                           \
  extern "C" void cpu##_uc_init() { LeftOut(#cpu "_uc_init"); }                 \
  extern "C" int cpu##_context_reg_read() { LeftOut(#cpu "_context_reg_read"); } \
  extern "C" int cpu##_context_reg_write() { LeftOut(#cpu "_context_reg_write"); }

LEFT_OUT(arm)
LEFT_OUT(arm64)
LEFT_OUT(m68k)
LEFT_OUT(mips)
LEFT_OUT(mipsel)
LEFT_OUT(mips64)
LEFT_OUT(mips64el)
LEFT_OUT(ppc)
LEFT_OUT(ppc64)
LEFT_OUT(riscv32)
LEFT_OUT(riscv64)
LEFT_OUT(s390)
LEFT_OUT(sparc)
LEFT_OUT(sparc64)
LEFT_OUT(tricore)
