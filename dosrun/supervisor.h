// dosrun's work in a child process under a tiny parent, so that a CPU
// emulator that dies on a program (an abort in its translator, a crash) ends
// dosrun with its own fault code and message, never with a core dump.
#pragma once

#include <cstdint>

namespace dosrun {

// The exit code of a machine fault, also for a child that died of one.
constexpr int kFault = 125;

// Forks: the child returns work(argc, argv) from here as its exit code; the
// parent waits for it and returns (or dies by) the child's status, with a
// crash signal (SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE) made kFault and a
// one-line message. Where fork fails, runs work in this process.
int RunSupervised(int (*work)(int, char**), int argc, char** argv);

// Where the guest code runs: CS:IP where a run of code starts (the engine
// started, an interrupt served) and the linear address of each block the
// emulator runs. The parent's message names both when the child dies: it
// died at or after that block.
void NoteRunningAt(uint16_t cs, uint16_t ip);
void NoteBlock(uint32_t linear);

}  // namespace dosrun
