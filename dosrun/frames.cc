// INT 23h (Ctrl-Break) and INT 24h (critical error) as DOS issues them, on
// the program's stack, from the stub's INT 21h with the caller's frame
// (IP, CS, FLAGS) at SS:SP.
#include <csignal>
#include <cstdio>

#include "exit_codes.h"
#include "layout.h"
#include "session.h"

namespace dosrun {

// Registers as at the program's INT 21h; FLAGS, CS, IP of a return to the
// stub's INT 21h, so that an IRET from the handler restarts the service.
void Session::IssueBreak() {
  breaks_.push_back({machine_.Reg(UC_X86_REG_SS), machine_.Reg(UC_X86_REG_SP)});
  Interrupt(0x23, kDosSeg, StubOffset(0x21));
}

// At the stub's INT 21h: true when this is the return of an INT 23h handler
// with RETF and carry set (the program has been ended).
bool Session::ReturnFromBreak() {
  uint16_t ss = machine_.Reg(UC_X86_REG_SS), sp = machine_.Reg(UC_X86_REG_SP);
  if (!BreakReturnAt(ss, sp)) return false;
  PendingBreak b = breaks_.back();
  breaks_.pop_back();
  if (sp == b.sp) {  // IRET: restart the service
    came_ = Came::kRestart;
    return false;
  }
  // RETF left the FLAGS word of the frame.
  if (machine_.Flags() & hostdos::kCarryFlag) {
    TraceNote("INT 23h returned with RETF and carry: the program ends, exit 255");
    EndByDos(0, hostdos::EndKind::kBreak, exit_code::kAborted);
    return true;
  }
  machine_.SetReg(UC_X86_REG_SP, b.sp);
  came_ = Came::kRestart;
  return false;
}

bool Session::BreakReturnAt(uint16_t ss, uint16_t sp) {
  while (!breaks_.empty() && breaks_.back().ss == ss && sp > breaks_.back().sp)
    breaks_.pop_back();  // handlers that left by another way
  if (breaks_.empty() || breaks_.back().ss != ss) return false;
  const PendingBreak& b = breaks_.back();
  return sp == b.sp || sp == uint16_t(b.sp - 2);  // else a call from the handler
}

// dosrun's own INT 23h: a child ends (4Dh: Ctrl-C) and its parent goes on;
// the first program ends as an interrupted host program ends.
void Session::DefaultBreak() {
  if (dos_.RunsChild()) {
    TraceNote("INT 23h is DOS's own: the child ends");
    EndByDos(0, hostdos::EndKind::kBreak, exit_code::kAborted);
    return;
  }
  TraceNote("INT 23h is DOS's own: dosrun ends by SIGINT");
  std::fflush(nullptr);
  hostdos::EndProgramBySignal(SIGINT);  // the program's files closed first
}

// Below the program's frame: ES, DS, BP, DI, SI, DX, CX, BX, AX as at its
// INT 21h (AX lowest), then FLAGS, CS, IP of the return into DOS's marker.
void Session::IssueCritical() {
  const hostdos::CriticalError& e = dos_.critical();
  hostdos::Regs r = machine_.ReadRegs();
  machine_.Push({r.es, r.ds, r.bp, r.di, r.si, r.dx, r.cx, r.bx, r.ax});
  criticals_.push_back({machine_.Reg(UC_X86_REG_SS), machine_.Reg(UC_X86_REG_SP), e});
  // AH: disk error, bit 0 write, fail (3), retry (4) and ignore (5) allowed.
  machine_.SetReg(UC_X86_REG_AX, uint16_t((0x38 | (e.write ? 1 : 0)) << 8 | e.drive));
  machine_.SetReg(UC_X86_REG_DI, e.code);
  machine_.SetReg(UC_X86_REG_BP, kDosSeg);
  machine_.SetReg(UC_X86_REG_SI, kDeviceHeader);
  machine_.SetReg(UC_X86_REG_DS, kDosSeg);
  machine_.SetReg(UC_X86_REG_ES, kDosSeg);
  Interrupt(0x24, kDosSeg, kCriticalReturn);
}

// dosrun's own INT 24h, the command interpreter's: ask the operator.
void Session::DefaultCritical() {
  hostdos::CriticalError e{hostdos::critical_error::kGeneralFailure, false, hostdos::kDriveC, 0};
  if (!criticals_.empty()) e = criticals_.back().error;
  hostdos::CriticalAnswer answer = hostdos::AskOperator(e);
  uint16_t ax = machine_.Reg(UC_X86_REG_AX);
  machine_.SetReg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | uint8_t(answer)));
}

// The handler IRETed into DOS: AL is its answer, SS:SP the nine registers.
void Session::CriticalReturn() {
  uint16_t ss = machine_.Reg(UC_X86_REG_SS), sp = machine_.Reg(UC_X86_REG_SP);
  while (!criticals_.empty() && criticals_.back().ss == ss && sp > criticals_.back().sp)
    criticals_.pop_back();  // handlers that went straight back to the program
  if (criticals_.empty() || criticals_.back().ss != ss || criticals_.back().sp != sp) {
    Fault(machine_.Reg(UC_X86_REG_CS), machine_.Reg(UC_X86_REG_IP),
          "a return into DOS's critical-error frame at " + CsIp(ss, sp) +
              ", where DOS laid none");
    return;
  }
  criticals_.pop_back();
  uint8_t answer = uint8_t(machine_.Reg(UC_X86_REG_AX));
  hostdos::Regs r{};
  r.ax = machine_.Pop();
  r.bx = machine_.Pop();
  r.cx = machine_.Pop();
  r.dx = machine_.Pop();
  r.si = machine_.Pop();
  r.di = machine_.Pop();
  r.bp = machine_.Pop();
  r.ds = machine_.Pop();
  r.es = machine_.Pop();
  machine_.WriteRegs(r);
  machine_.Jump(kDosSeg, StubIret(0x21));
  switch (hostdos::CriticalAnswer(answer)) {
    case hostdos::CriticalAnswer::kRetry:
      came_ = Came::kRetry;
      Service();
      return;
    case hostdos::CriticalAnswer::kAbort:
      TraceNote("INT 24h answered abort: the program ends, exit 255");
      EndByDos(0, hostdos::EndKind::kCritical, exit_code::kAborted);
      return;
    default: {  // fail, ignore, or anything else (DOS 3: fail)
      r.flags = machine_.Frame().flags;
      dos_.CompleteFailed(r);
      if (trace_) {
        char note[64];
        std::snprintf(note, sizeof note, "INT 24h answered %u: failed, AX=%04X", answer, r.ax);
        TraceNote(note);
      }
      Complete(r, 0x21);
    }
  }
}

}  // namespace dosrun
