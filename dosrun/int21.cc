// The service bridge: INT 21h at DOS's stub, with the caller's frame
// (IP, CS, FLAGS) at SS:SP and the stub's IRET next.
#include <csignal>
#include <cstdio>
#include <string>

#include "bios.h"
#include "crash.h"
#include "layout.h"
#include "lowmem.h"
#include "messages.h"
#include "session.h"

namespace dosrun {

// A real INT 21h (way 3) is served where it stands, with no frame, stub or
// IRET, when nothing could tell it from the frame path: the vector is still
// DOS's (else the program's handler gets the call), the call is no 4Bh
// (EXEC reads the frame for the child's terminate address and saves the
// SS:SP of it), and the frame would not be an INT 23h handler's return
// (ReturnFromBreak would take the call for one). Registers and memory then
// end as the IRET would leave them: the frame lies below SP, where a
// program finds garbage after any call.
bool Session::InPlace() {
  if (Vector(machine_, 0x21) != DefaultVector(0x21)) return false;
  if (machine_.Reg(UC_X86_REG_AX) >> 8 == 0x4B) return false;
  const uint16_t frame_sp = uint16_t(machine_.Reg(UC_X86_REG_SP) - sizeof(IntFrame));
  return !BreakReturnAt(machine_.Reg(UC_X86_REG_SS), frame_sp);
}

void Session::Service(bool in_place) {
  called_dos_ = true;
  NoteDosCalled();
  if (!in_place && ReturnFromBreak()) return;
  hostdos::Regs regs = machine_.ReadRegs();
  const uint16_t sp = machine_.Reg(UC_X86_REG_SP);
  regs.flags = in_place ? machine_.Flags() : machine_.Frame().flags;
  if (break_at_ == regs.ah()) {
    // As if typed now: hostdos's catcher takes it, and DOS acts on it at
    // this call or, for a service that does not look, at a later one.
    break_at_ = -1;
    raise(SIGINT);
  }
  hostdos::Regs in = regs;
  dos_.NoteCallerStack(machine_.Reg(UC_X86_REG_SS),
                       in_place ? uint16_t(sp - sizeof(IntFrame)) : sp);
  hostdos::Outcome outcome = dos_.Call(regs, memory_);
  memory_.Release();
  if (in_place && outcome != hostdos::Outcome::kDone) {
    // INT 23h, INT 24h, a child's start or end: on from the frame and the
    // stub's IRET, as if the INT had laid them.
    PushFrame(machine_.Reg(UC_X86_REG_CS), machine_.Reg(UC_X86_REG_IP));
    machine_.Jump(kDosSeg, StubIret(0x21));
    in_place = false;
  }
  if (trace_) {
    const IntFrame ret = in_place ? IntFrame{machine_.Reg(UC_X86_REG_IP),
                                             machine_.Reg(UC_X86_REG_CS), 0}
                                  : machine_.Frame();
    TraceCall(in, outcome, regs, ret.cs, ret.ip);
  }
  hostdos::Unprovided what;
  if (outcome == hostdos::Outcome::kDone && dos_.LastCallNotProvided(&what))
    NoteNotProvided(what);
  hostdos::CommandNote note;
  if (dos_.LastCommandNote(&note)) NoteCommandLine(note);
  switch (outcome) {
    case hostdos::Outcome::kDone:
      if (in_place) CompleteInPlace(regs);
      else Complete(regs, 0x21);
      break;
    case hostdos::Outcome::kTerminate: End(dos_.exit_code()); break;
    case hostdos::Outcome::kBreak: IssueBreak(); break;
    case hostdos::Outcome::kCritical: IssueCritical(); break;
    case hostdos::Outcome::kExec: StartChild(regs); break;
    case hostdos::Outcome::kResume: ResumeParent(regs); break;
  }
}

// 4Bh loaded a child: it starts with its registers, on its own stack.
void Session::StartChild(const hostdos::Regs& regs) {
  const hostdos::Entry& e = dos_.entry();
  machine_.WriteRegs(regs);
  machine_.SetReg(UC_X86_REG_SS, e.ss);
  machine_.SetReg(UC_X86_REG_SP, e.sp);
  machine_.SetFlags(kInterrupt);
  machine_.Jump(e.cs, e.ip);
}

// A child ended: its parent's stack again, whose INT 21h frame hostdos
// pointed at the terminate address, and the parent's registers through
// the stub's IRET, as a service's answer.
void Session::ResumeParent(const hostdos::Regs& regs) {
  if (dpmi_.active && !ClientRuns()) dpmi_.Reset();  // it ended in real mode (through 0300h)
  const hostdos::Entry& e = dos_.entry();
  machine_.SetReg(UC_X86_REG_SS, e.ss);
  machine_.SetReg(UC_X86_REG_SP, e.sp);
  Complete(regs, 0x21);
}

// An end that is not a service's (INT 20h, INT 23h's, a critical-error
// abort): the first program's ends dosrun with `exit`, a child's returns
// to its parent with `code` and `how` for 4Dh.
void Session::EndByDos(uint8_t code, hostdos::EndKind how, int exit) {
  hostdos::Regs regs = machine_.ReadRegs();
  regs.flags = machine_.Frame().flags;
  const bool child = dos_.RunsChild();
  const hostdos::Outcome outcome = dos_.EndProgram(code, how, regs, memory_);
  memory_.Release();
  if (child && outcome == hostdos::Outcome::kResume) {
    ResumeParent(regs);
    return;
  }
  End(exit);
}

// The first call of each service (or subfunction) that is not provided says
// so in one line; the program goes on with DOS's answer, which it may well
// handle (a probe for a later DOS's service).
void Session::NoteNotProvided(const hostdos::Unprovided& what) {
  const bool whole = what.subfunction == hostdos::Unprovided::kWhole;
  if (!not_provided_.insert(what.service << 9 | (whole ? 0x100 : what.subfunction)).second)
    return;
  using hostdos::Unprovided;
  const char* interpreter =
      what.subfunction == Unprovided::kCommandInterpreter
          ? "COMMAND.COM /C (a command line run by the command interpreter, EXEC of COMMAND.COM)"
      : what.subfunction == Unprovided::kCommandInterpreterLoad
          ? "COMMAND.COM loaded and not run (EXEC 01h of COMMAND.COM, as a debugger loads it)"
          : nullptr;
  if (interpreter) {
    std::fprintf(Messages(), "dosrun: %s: %s is not provided\n", program_.c_str(), interpreter);
    return;
  }
  char part[32] = "";
  if (!whole) std::snprintf(part, sizeof part, " subfunction %02Xh", what.subfunction);
  std::fprintf(Messages(), "dosrun: %s: INT 21h service %02Xh%s is not provided\n",
               program_.c_str(), what.service, part);
}

// A COMMAND.COM /C line that was not run (its code is 1): what is not
// provided is told once a kind, a command not found or a redirection
// refused each time, as COMMAND.COM says each.
void Session::NoteCommandLine(const hostdos::CommandNote& note) {
  using Kind = hostdos::CommandNote::Kind;
  const char* what = "";
  switch (note.kind) {
    case Kind::kNone: return;
    case Kind::kBatch: what = "is a batch file: batch files are not provided"; break;
    case Kind::kPipe: what = "is piped ('|'): pipes are not provided"; break;
    case Kind::kInternal: what = "is an internal command: internal commands are not provided"; break;
    case Kind::kNotFound: what = "is not a program in the current directory or PATH"; break;
    case Kind::kRedirection: what = "cannot be opened for a redirection"; break;
  }
  const bool each_time = note.kind == Kind::kNotFound || note.kind == Kind::kRedirection;
  if (!each_time && !not_provided_.insert(1 << 30 | int(note.kind)).second) return;
  std::fprintf(Messages(), "dosrun: %s: COMMAND.COM /C: %s %s\n", program_.c_str(), note.what,
               what);
}

// A BIOS call at its stub: the registers as the BIOS answers, carry and
// zero into the frame's FLAGS for the stub's IRET. A function not provided
// is told once, as a DOS service is, and the program goes on.
bool Session::ServeBios(uint8_t n) {
  hostdos::Regs regs = machine_.ReadRegs();
  regs.flags = machine_.Frame().flags;
  const hostdos::Regs in = regs;
  const BiosAnswer answer = CallBios(n, regs, dos_, machine_);
  if (!answer.served) return false;
  if (trace_) TraceBios(n, in, regs);
  if (!answer.provided) NoteBiosNotProvided(n, answer);
  Complete(regs, n);
  return true;
}

void Session::NoteBiosNotProvided(uint8_t n, const BiosAnswer& answer) {
  if (!not_provided_.insert((n + 1) << 20 | answer.function).second) return;
  std::fprintf(Messages(), "dosrun: %s: INT %02Xh function %0*Xh is not provided\n",
               program_.c_str(), n, n == 0x2F || n == 0x33 ? 4 : 2, answer.function);
}

// The registers are the driver's answer; its RETF, next, returns to the
// caller. A function not provided is told once, as a DOS service is.
void Session::ServeXms() {
  const hostdos::Regs in = machine_.ReadRegs();
  uint8_t function = 0;
  const bool provided = xms_.Call(&function);
  if (trace_) TraceXms(in, machine_.ReadRegs());
  if (!provided && not_provided_.insert(0x101 << 20 | function).second)
    std::fprintf(Messages(), "dosrun: %s: XMS function %02Xh is not provided\n",
                 program_.c_str(), function);
}

// The result registers in place, carry and zero into the frame's FLAGS for
// the IRET of INT n's stub: the one way a DOS or BIOS answer reaches the
// program.
void Session::Complete(const hostdos::Regs& regs, uint8_t n) {
  machine_.WriteRegs(regs);
  constexpr uint16_t kResult = hostdos::kCarryFlag | hostdos::kZeroFlag;
  const uint16_t flags = machine_.Frame().flags;
  machine_.SetFrameFlags(uint16_t((flags & ~kResult) | (regs.flags & kResult)));
  machine_.Jump(kDosSeg, StubIret(n));
}

// The same answer with no frame: carry and zero straight into FLAGS, which
// are the caller's as the IRET would give them back, and on after the
// program's INT 21h. The instruction count takes the IRET as run, so that
// it does not depend on the way a call took.
void Session::CompleteInPlace(const hostdos::Regs& regs) {
  machine_.WriteRegs(regs);
  constexpr uint16_t kResult = hostdos::kCarryFlag | hostdos::kZeroFlag;
  machine_.SetFlags(uint16_t((machine_.Flags() & ~kResult) | (regs.flags & kResult)));
  if (count_) ++instructions_;
}

}  // namespace dosrun
