// A link-time wrap (dosrun/CMakeLists.txt) of unicorn's restart of the
// instruction whose store hit the block that runs: dosrun looks at the
// instruction first (rep_pin.h), so that a REP STOS or MOVS over its own
// bytes runs its whole count as the processor does.
#include "crash.h"
#include "rep_pin.h"
#include "unicorn_wraps.h"  // the signature below is of exactly that unicorn

// translate-all.c calls it when a store hit the running block (the CPU
// state is back at the start of the storing instruction, its next round
// for a REP) and to run an I/O instruction alone; it leaves the block by a
// long jump into the execution loop, which runs the instruction alone.
struct CPUState;
extern "C" [[noreturn]] void __real_cpu_loop_exit_noexc_x86_64(CPUState* cpu);

extern "C" [[noreturn]] void __wrap_cpu_loop_exit_noexc_x86_64(CPUState* cpu) {
  dosrun::NoteStoreDone();  // the store's handling ends here (crash.h)
  dosrun::RestartingInstruction();
  __real_cpu_loop_exit_noexc_x86_64(cpu);
}
