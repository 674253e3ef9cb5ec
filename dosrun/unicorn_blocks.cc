// A link-time wrap (dosrun/CMakeLists.txt) of unicorn's x86 translator: a
// block is translated with at most kMaxBlockInstructions instructions, so
// that no block runs the translator out of its temporaries.
#include "unicorn_wraps.h"  // the signature below is of exactly that unicorn

namespace {

// unicorn 2.0.1's translator takes temporaries that it never gives back for
// some instructions (the FPU's take about two), out of 512 a block: a block
// of about 200 FPU instructions in a row overruns them and the emulator
// dies in the translator or later, by SIGSEGV, SIGABRT or SIGBUS. Code
// that a program has filled with one byte (D8h-DFh, ...) makes such
// blocks. Blocks end at 512 instructions or at a page; at 64 a block
// stays far below the overrun (a few times the temporaries of the worst
// instruction measured), and DOS code, branches every few instructions,
// rarely has longer ones: a chained jump to the next block costs little.
constexpr int kMaxBlockInstructions = 64;

}  // namespace

struct CPUState;
struct TranslationBlock;
extern "C" void __real_gen_intermediate_code_x86_64(CPUState* cpu, TranslationBlock* tb,
                                                    int max_insns);

extern "C" void __wrap_gen_intermediate_code_x86_64(CPUState* cpu, TranslationBlock* tb,
                                                    int max_insns) {
  __real_gen_intermediate_code_x86_64(
      cpu, tb, max_insns < kMaxBlockInstructions ? max_insns : kMaxBlockInstructions);
}
