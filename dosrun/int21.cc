// The service bridge: INT 21h at DOS's stub, with the caller's frame
// (IP, CS, FLAGS) at SS:SP and the stub's IRET next.
#include <csignal>
#include <cstdio>

#include "ctrl_c.h"
#include "layout.h"
#include "session.h"

namespace dosrun {

void Session::Service() {
  if (ReturnFromBreak()) return;
  hostdos::Regs regs = machine_.ReadRegs();
  uint16_t ss = machine_.Reg(UC_X86_REG_SS), sp = machine_.Reg(UC_X86_REG_SP);
  regs.flags = machine_.Word(ss, uint16_t(sp + 4));
  if (break_at_ == regs.ah()) {
    // As if typed now: hostdos's catcher takes it, and DOS acts on it at
    // this call or, for a service that does not look, at a later one.
    break_at_ = -1;
    raise(SIGINT);
  }
  hostdos::Regs in = regs;
  hostdos::Outcome outcome = dos_.Call(regs, memory_);
  memory_.Release();
  if (trace_) TraceCall(in, outcome, regs);
  switch (outcome) {
    case hostdos::Outcome::kDone: Complete(regs); break;
    case hostdos::Outcome::kTerminate: End(dos_.exit_code()); break;
    case hostdos::Outcome::kBreak:
      CtrlCTaken();
      IssueBreak();
      break;
    case hostdos::Outcome::kCritical: IssueCritical(); break;
  }
}

// The result registers in place, carry and zero into the frame's FLAGS for
// the stub's IRET.
void Session::Complete(hostdos::Regs& regs) {
  machine_.WriteRegs(regs);
  uint16_t ss = machine_.Reg(UC_X86_REG_SS), sp = machine_.Reg(UC_X86_REG_SP);
  uint16_t flags = machine_.Word(ss, uint16_t(sp + 4));
  constexpr uint16_t kResult = hostdos::kCarryFlag | hostdos::kZeroFlag;
  flags = uint16_t((flags & ~kResult) | (regs.flags & kResult));
  machine_.SetWord(ss, uint16_t(sp + 4), flags);
  machine_.Jump(kDosSeg, uint16_t(StubOffset(0x21) + 2));
}

}  // namespace dosrun
