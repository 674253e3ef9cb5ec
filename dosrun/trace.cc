// --trace: one line on stderr (or in the --trace=FILE) for each INT 21h
// that reaches DOS, in the form "dosrun: 21h/AH HOW CS:IP REGISTERS ->
// RESULT", and for each BIOS or multiplex interrupt that reaches its stub
// ("dosrun: 10h/0Eh ...") or XMS driver call ("dosrun: XMS/09h far ...").
#include <cstdio>

#include "messages.h"
#include "session.h"

namespace dosrun {
namespace {

void FormatRegs(char* buf, size_t size, const hostdos::Regs& r) {
  std::snprintf(buf, size,
                "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X DS=%04X ES=%04X",
                r.ax, r.bx, r.cx, r.dx, r.si, r.di, r.bp, r.ds, r.es);
}

}  // namespace

// HOW: "int" for an INT 21h instruction, "vector" for a jump to the target
// of the vector at 0000:0084 (PUSHF and a far call, or a handler of the
// program's own that chains on), "restart" when INT 23h returned with IRET,
// "retry" when INT 24h answered retry, "pm" from protected mode (CS:IP the
// client's INT 21h). CS:IP is the caller's return address.
void Session::TraceCall(const hostdos::Regs& in, hostdos::Outcome outcome,
                        const hostdos::Regs& out, uint16_t ret_cs, uint16_t ret_ip) {
  static const char* const kHow[] = {"int", "vector", "restart", "retry"};
  // From protected mode: the client's INT 21h itself.
  const bool pm = dpmi_.protected_mode;
  const std::string at = pm ? CsIp(pm_caller_.cs, pm_caller_.ip) : CsIp(ret_cs, ret_ip);
  char regs_in[96], result[128];
  FormatRegs(regs_in, sizeof regs_in, in);
  switch (outcome) {
    case hostdos::Outcome::kDone: {
      char regs_out[96];
      FormatRegs(regs_out, sizeof regs_out, out);
      std::snprintf(result, sizeof result, "%s CF=%d ZF=%d", regs_out,
                    out.flags & hostdos::kCarryFlag ? 1 : 0,
                    out.flags & hostdos::kZeroFlag ? 1 : 0);
      break;
    }
    case hostdos::Outcome::kBreak: std::snprintf(result, sizeof result, "break"); break;
    case hostdos::Outcome::kCritical:
      std::snprintf(result, sizeof result, "critical %02Xh", dos_.critical().code);
      break;
    case hostdos::Outcome::kTerminate:
      std::snprintf(result, sizeof result, "exit %d", dos_.exit_code() & 0xFF);
      break;
    case hostdos::Outcome::kExec: {
      const hostdos::Entry& e = dos_.entry();
      std::snprintf(result, sizeof result, "child at %s", CsIp(e.cs, e.ip).c_str());
      break;
    }
    case hostdos::Outcome::kResume: {
      const hostdos::Entry& e = dos_.entry();
      std::snprintf(result, sizeof result, "end of child, parent resumes at %s",
                    CsIp(e.cs, e.ip).c_str());
      break;
    }
  }
  std::fprintf(TraceLines(), "dosrun: 21h/%02Xh %s %s %s -> %s\n", in.ah(),
               pm ? "pm" : kHow[static_cast<int>(came_)], at.c_str(), regs_in, result);
}

// The same for a BIOS or multiplex interrupt: "dosrun: 10h/0Eh int ...",
// with AX in place of AH for INT 2Fh and 33h.
void Session::TraceBios(uint8_t n, const hostdos::Regs& in, const hostdos::Regs& out) {
  static const char* const kHow[] = {"int", "vector", "restart", "retry"};
  const IntFrame frame = machine_.Frame();
  char regs_in[96], regs_out[96];
  FormatRegs(regs_in, sizeof regs_in, in);
  FormatRegs(regs_out, sizeof regs_out, out);
  const bool by_ax = n == 0x2F || n == 0x33;
  std::fprintf(TraceLines(), "dosrun: %02Xh/%0*Xh %s %s %s -> %s CF=%d ZF=%d\n", n, by_ax ? 4 : 2,
               by_ax ? in.ax : in.ah(), kHow[static_cast<int>(came_)],
               CsIp(frame.cs, frame.ip).c_str(), regs_in, regs_out,
               out.flags & hostdos::kCarryFlag ? 1 : 0, out.flags & hostdos::kZeroFlag ? 1 : 0);
}

void Session::TraceNote(const char* what) {
  if (trace_) std::fprintf(TraceLines(), "dosrun: %s\n", what);
}

// A far call of the XMS driver's entry: "dosrun: XMS/AHh far CS:IP ...",
// CS:IP the far call's return address (on the stack at the driver's INT),
// the result the registers alone (XMS answers in AX and BL, not in flags).
void Session::TraceXms(const hostdos::Regs& in, const hostdos::Regs& out) {
  const uint16_t ss = machine_.Reg(UC_X86_REG_SS), sp = machine_.Reg(UC_X86_REG_SP);
  const uint16_t ret_ip = machine_.Word(ss, sp), ret_cs = machine_.Word(ss, uint16_t(sp + 2));
  char regs_in[96], regs_out[96];
  FormatRegs(regs_in, sizeof regs_in, in);
  FormatRegs(regs_out, sizeof regs_out, out);
  std::fprintf(TraceLines(), "dosrun: XMS/%02Xh far %s %s -> %s\n", in.ah(),
               CsIp(ret_cs, ret_ip).c_str(), regs_in, regs_out);
}

}  // namespace dosrun
