// dosrun --cpu: a hook on every instruction finds PUSHF (9Ch, also after an
// operand-size prefix) and, once it has run, rewrites bits 12-15 of the
// FLAGS word it stored at SS:SP.
#include "cpu.h"

#include "machine.h"

namespace dosrun {

namespace {

constexpr uint8_t kPushf = 0x9C;
constexpr uint8_t kOperandSize = 0x66;
constexpr uint16_t kHighFlags = 0xF000;  // bits 12-15
constexpr uint32_t kCr0UnderDos = 0x00000010;  // ET, the 387 protocol bit

struct PushfHook {
  Machine* machine;
  uint16_t set;    // bits that read as 1
  bool pushed;     // the previous instruction was PUSHF
};

PushfHook hook_state;

void OnInstruction(uc_engine*, uint64_t address, uint32_t, void* data) {
  auto* h = static_cast<PushfHook*>(data);
  Machine& m = *h->machine;
  if (h->pushed) {
    uint16_t ss = m.Reg(UC_X86_REG_SS), sp = m.Reg(UC_X86_REG_SP);
    uint16_t flags = m.Word(ss, sp);
    m.SetWord(ss, sp, uint16_t((flags & ~kHighFlags) | h->set));
  }
  uint32_t at = uint32_t(address);
  uint8_t op = m.Byte(at);
  if (op == kOperandSize) op = m.Byte(at + 1);
  h->pushed = op == kPushf;
}

}  // namespace

void EmulateCpu(Machine& machine, Cpu cpu) {
  // CR0 (and SMSW, its low word) as a 386 under DOS reads it: ET set, as
  // the processor keeps it, and nothing else, after the BIOS cleared the
  // cache bits. unicorn starts at 0, which programs take for a memory
  // manager's virtual-8086 mode (PE clear, ET clear).
  machine.SetCr0(kCr0UnderDos);
  if (cpu == Cpu::k386) return;
  hook_state = {&machine, uint16_t(cpu == Cpu::k8086 ? kHighFlags : 0), false};
  machine.AddHook(UC_HOOK_CODE, reinterpret_cast<void*>(OnInstruction), &hook_state, 1, 0);
}

}  // namespace dosrun
