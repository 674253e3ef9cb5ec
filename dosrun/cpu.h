// Older processors than the emulated 386, as far as programs tell them
// apart: what PUSHF stores in FLAGS bits 12-15.
#pragma once

namespace dosrun {

class Machine;  // machine.h: the option parser that names a Cpu needs no engine

enum class Cpu { k386, k286, k8086 };

// Sets CR0 as a 386 under DOS has it (ET alone), and makes every PUSHF of
// the program store bits 12-15 as `cpu` does: all set on an 8086 or 8088,
// all clear on an 80286 in real mode. For k386 nothing is hooked and the
// machine runs at full speed.
void EmulateCpu(Machine& machine, Cpu cpu);

}  // namespace dosrun
