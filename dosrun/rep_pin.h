// A REP string store that writes over its own bytes, run to its end as
// the processor runs it: away from those bytes, on a copy in DOS's segment.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

namespace dosrun {

// unicorn 2.0.1 restarts an instruction whose store hits the block that
// runs: the CPU state goes back to the start of that instruction, which
// runs again alone, decoded again from memory. For a REP STOS or MOVS that
// is the start of its next round, and once a round has written over the
// instruction's own bytes, the rest of its count runs as whatever those
// bytes now are (a REP STOSB that fills its own code with A4h goes on as
// MOVSB). The processor runs the whole count of the instruction it
// decoded. At such a restart (unicorn_rep.cc) an instruction whose rounds
// left reach its own bytes is noted here, with the bytes as they still
// are, and the engine stopped after that one round; the session then runs
// the rest from the copy.
struct RepPin {
  // The longest noted (an x86 instruction has 15 bytes at most; a REP string
  // store of more than 12 prefixes is left to the engine): the copy's room
  // less its INT FEh.
  static constexpr int kMaxLength = 13;
  bool pending = false;  // noted at a restart, not yet run from the copy
  bool running = false;  // the copy runs
  uint16_t cs = 0, ip = 0;
  int length = 0;
  uint8_t bytes[kMaxLength] = {};
};

// The engine whose restarts are watched, and where a REP string store is
// noted. Without the wrap (another unicorn) nothing is ever noted.
void WatchRepRestarts(uc_engine* uc, RepPin* pin);

// From the wrap of unicorn's restart: notes the instruction at CS:IP if it
// is a REP string store, and asks the engine to stop after its round.
void RestartingInstruction();

// The copy at kDosSeg:kRepPin: the instruction with its REP, then INT FEh
// (kRepPinEnd), by which the session goes back to the instruction after it.
constexpr uint8_t kRepPinEnd = 0xFE;

}  // namespace dosrun
