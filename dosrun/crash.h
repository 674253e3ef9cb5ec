// The CPU emulator dying on a program (an abort in its translator, a crash)
// ends dosrun with its own fault code and message, never with a core dump:
// a handler in dosrun's own process, no second process.
#pragma once

#include <cstdint>

namespace dosrun {

// Call first thing. From now on SIGABRT, SIGSEGV, SIGBUS, SIGILL and SIGFPE
// end dosrun with exit_code::kFault and a one-line message that names where
// the guest code ran, after closing the program's files
// (hostdos::CloseProgramFiles) and putting back the terminal that a console
// read has in key mode. The handler runs on a stack of its own and only
// makes async-signal-safe calls. A signal that a handler already takes (the
// sanitizers' run time takes SIGSEGV, SIGBUS and SIGFPE for a report of
// its own) is left to it.
void CatchCrashes();

// Where the guest code runs: CS:IP where a run of code starts (the engine
// started, an interrupt served; in protected mode selector:EIP, named with
// all eight digits) and the linear address of each block that
// the wrap hook sees (from F000h on). The message names both: the emulator
// died at or after that block, or in the run from that CS:IP.
void NoteRunningAt(uint16_t cs, uint32_t ip, bool protected_mode = false);
void NoteBlock(uint32_t linear);
// The program has called DOS: a crash from now on no longer asks whether
// the file is a DOS program at all (see Session::Fault).
void NoteDosCalled();
// The engine handles a store of the program into a page that holds
// translated code (it drops the translations the store hit), from
// NoteStoreIntoCode, with the store's linear address, to NoteStoreDone (the
// store-path wraps, unicorn_store_path.cc and unicorn_rep.cc). A death in
// that span is unicorn's own on code that the program overwrites, and the
// message says so instead of naming an instruction.
void NoteStoreIntoCode(uint32_t linear);
void NoteStoreDone();

}  // namespace dosrun
