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

// Where the guest code runs now (the start of the last block of code the
// emulator ran, or where a run starts): named in the parent's message when
// the child dies, as the place at or after which it died.
void NoteRunningAt(uint16_t cs, uint16_t ip);

}  // namespace dosrun
