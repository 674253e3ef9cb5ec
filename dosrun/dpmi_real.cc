// The DPMI host's trips to real mode and back: simulated interrupts and far
// calls (0300h-0302h), real-mode callbacks (0303h) and the raw switches
// (0306h), each through the routines kToReal and kToProtected.
#include <cstring>
#include <vector>

#include "dpmi.h"
#include "exit_codes.h"
#include "lowmem.h"
#include "session.h"

namespace dosrun {

using namespace dpmi_area;

namespace {

constexpr uint32_t kCarry = hostdos::kCarryFlag;

}  // namespace

// Up to protected mode through kToProtected, which loads the block: the
// general registers and EFLAGS are c's.
void Session::GoUp(Machine::Cpu& c, const Block& b) {
  uint8_t* at = machine_.memory() + kDpmiBase + kBlock;
  std::memcpy(at, &b, sizeof b);
  machine_.Written(kDpmiBase + kBlock, sizeof b);
  c.eax = machine_.Cr0() | 1;
  c.cs = kDpmiSeg;
  c.eip = kToProtected;
  dpmi_.protected_mode = true;
  machine_.WriteCpu(c);
}

// At kInReal: every register from the real-mode state the host chose
// (real mode: the host may write the segment registers itself).
void Session::LoadRealState(Machine::Cpu& c) {
  const RealCall& r = dpmi_.real_state;
  c = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp, r.sp, r.ip, uint32_t(r.flags) | 0x2,
       r.cs, 0, 0, 0, 0, 0};
  machine_.WriteCpu(c);
  machine_.SetReg(UC_X86_REG_DS, r.ds);
  machine_.SetReg(UC_X86_REG_ES, r.es);
  machine_.SetReg(UC_X86_REG_FS, r.fs);
  machine_.SetReg(UC_X86_REG_GS, r.gs);
  machine_.SetReg(UC_X86_REG_SS, r.ss);
}

// 0300h (interrupt BL), 0301h (far call, RETF) and 0302h (interrupt
// procedure, IRET) with the structure at ES:(E)DI: its registers, CX words
// of the client's stack, and a return into the host's kRealReturn.
void Session::SimulateReal(Machine::Cpu& c) {
  const uint16_t function = uint16_t(c.eax);
  const uint32_t at = dpmi_.Linear(c.es, dpmi_.Offset(c.edi));
  RealCall rc;
  machine_.ReadLinear(at, &rc, sizeof rc);
  uint16_t ss = rc.ss, sp = rc.sp;
  const bool host_stack = ss == 0 && sp == 0;
  if (host_stack) {
    ss = dpmi_.private_segment;
    sp = dpmi_.real_stack_top;
  }
  const uint16_t words = uint16_t(c.ecx);
  std::vector<uint8_t> copied(2u * words);
  machine_.ReadLinear(StackLinear(c), copied.data(), 2u * words);
  sp = uint16_t(sp - 2 * words);
  machine_.WriteLinear(ss * 16u + sp, copied.data(), 2u * words);
  auto push = [&](uint16_t v) {
    sp = uint16_t(sp - 2);
    machine_.SetLinearValue(ss * 16u + sp, 2, v);
  };
  const bool interrupt = function != 0x0301;
  if (interrupt) push(rc.flags);
  push(kDpmiSeg);
  push(kRealReturn);
  dpmi_.calls.push_back({c, at, dpmi_.real_stack_top});
  if (host_stack) dpmi_.real_stack_top = sp;
  if (function == 0x0300) {
    const uint8_t n = uint8_t(c.ebx);
    rc.ip = machine_.Word(0, uint16_t(4 * n));
    rc.cs = machine_.Word(0, uint16_t(4 * n + 2));
  }
  if (interrupt) rc.flags = uint16_t(rc.flags & ~(kInterrupt | kTrap));
  rc.ss = ss;
  rc.sp = sp;
  dpmi_.real_state = rc;
  GoDown(c, Dpmi::DownFor::kRealState);
}

// The simulated call came back to kRealReturn: its registers into the
// structure, and the client goes on after its INT 31h with carry clear.
void Session::RealReturn(Machine::Cpu& c) {
  if (dpmi_.calls.empty()) {
    Fault(c.cs, uint16_t(c.eip - 2), "a return into the DPMI host where it made no call");
    return;
  }
  const Dpmi::Pending p = dpmi_.calls.back();
  dpmi_.calls.pop_back();
  if (p.brk) {
    dpmi_.real_stack_top = p.stack_top;
    BreakReturnFromReal(c, p);
    return;
  }
  if (p.exec) {  // 4B00h's answer: AX and carry (the child ran and ended, or none)
    dpmi_.real_stack_top = p.stack_top;
    Machine::Cpu client = p.client;
    client.eax = (client.eax & 0xFFFF0000u) | uint16_t(c.eax);
    SetResultFlags(client, uint16_t(c.eflags), p.at_stub);
    GoUp(client, {client.esp, client.ss, client.ds, client.es, client.fs, client.gs, 0,
                  client.eax, client.eip, client.cs});
    return;
  }
  RealCall rc;
  machine_.ReadLinear(p.structure, &rc, sizeof rc);
  rc.edi = c.edi, rc.esi = c.esi, rc.ebp = c.ebp, rc.ebx = c.ebx;
  rc.edx = c.edx, rc.ecx = c.ecx, rc.eax = c.eax;
  rc.flags = uint16_t(c.eflags);
  rc.es = c.es, rc.ds = c.ds, rc.fs = c.fs, rc.gs = c.gs;
  machine_.WriteLinear(p.structure, &rc, sizeof rc);
  dpmi_.real_stack_top = p.stack_top;
  Machine::Cpu client = p.client;
  client.eflags &= ~kCarry;
  GoUp(client, {client.esp, client.ss, client.ds, client.es, client.fs, client.gs, 0,
                client.eax, client.eip, client.cs});
}

// Real-mode code called callback i (a far call): the real-mode registers
// into the client's structure, and its procedure runs with DS:(E)SI the
// real-mode SS:SP, ES:(E)DI the structure, on the host's stack, with an
// IRET frame into kCallbackReturn.
void Session::CallbackEntry(int i, Machine::Cpu& c) {
  const Dpmi::Callback& cb = dpmi_.callbacks[i];
  if (!cb.used) {
    Fault(c.cs, uint16_t(c.eip - 2), "a call of a real-mode callback that is free");
    return;
  }
  const RealCall rc{c.edi, c.esi, c.ebp, 0, c.ebx, c.edx, c.ecx, c.eax,
                    uint16_t(c.eflags), c.es, c.ds, c.fs, c.gs, uint16_t(c.eip - 2),
                    c.cs, uint16_t(c.esp), c.ss};
  machine_.WriteLinear(dpmi_.Linear(cb.structure.sel, cb.structure.off), &rc, sizeof rc);
  const uint16_t stack = dpmi_.Allocate(1);
  dpmi_.Set(stack, {c.ss * 16u, 0xFFFF, kDataAccess, 0});
  dpmi_.callback_stacks.push_back(stack);
  const int w = dpmi_.bits32 ? 4 : 2;
  const uint32_t sp = kExceptionStackSize / 2 - 3u * w;
  const uint32_t base = dpmi_.private_segment * 16u + kExceptionStackBase;
  machine_.SetLinearValue(base + sp, w, kCallbackReturn);
  machine_.SetLinearValue(base + sp + w, w, dpmi_.HostCode());
  machine_.SetLinearValue(base + sp + 2 * w, w, c.eflags);
  c.esi = uint16_t(c.esp);
  c.edi = cb.structure.off;
  c.eflags &= ~uint32_t(kInterrupt | kTrap);
  GoUp(c, {sp, kExceptionStack, stack, cb.structure.sel, 0, 0, 0, c.eax, cb.procedure.off,
           cb.procedure.sel});
}

// The callback's procedure returned (IRET): real mode goes on as the
// structure at ES:(E)DI says.
void Session::CallbackReturn(Machine::Cpu& c) {
  if (!dpmi_.callback_stacks.empty()) {
    dpmi_.Free(dpmi_.callback_stacks.back());
    dpmi_.callback_stacks.pop_back();
  }
  machine_.ReadLinear(dpmi_.Linear(c.es, dpmi_.Offset(c.edi)), &dpmi_.real_state,
                      sizeof dpmi_.real_state);
  GoDown(c, Dpmi::DownFor::kRealState);
}

// 0306h's switches: AX = DS, CX = ES, DX = SS, (E)BX = (E)SP, SI = CS,
// (E)DI = (E)IP of the other mode; FS and GS 0.
void Session::RawToProtected(Machine::Cpu& c) {
  GoUp(c, {dpmi_.Offset(c.ebx), uint16_t(c.edx), uint16_t(c.eax), uint16_t(c.ecx), 0, 0, 0,
           c.eax, dpmi_.Offset(c.edi), uint16_t(c.esi)});
}

void Session::RawToReal(Machine::Cpu& c) {
  dpmi_.real_state = {c.edi, c.esi, c.ebp, 0, c.ebx, c.edx, c.ecx, c.eax,
                      uint16_t(c.eflags), uint16_t(c.ecx), uint16_t(c.eax), 0, 0,
                      uint16_t(c.edi), uint16_t(c.esi), uint16_t(c.ebx), uint16_t(c.edx)};
  GoDown(c, Dpmi::DownFor::kRealState);
}

// INT 23h reflected to real mode: the real-mode handler runs with the
// general registers of the client's INT 21h (DS and ES its private
// segment), on the host's real-mode stack, with an IRET frame into
// kRealReturn.
void Session::ReflectBreak() {
  Machine::Cpu c = machine_.ReadCpu();  // as at the client's INT 21h
  const uint16_t ss = dpmi_.private_segment;
  uint16_t sp = dpmi_.real_stack_top;
  for (uint16_t v : {uint16_t(c.eflags), kDpmiSeg, kRealReturn}) {
    sp = uint16_t(sp - 2);
    machine_.SetLinearValue(ss * 16u + sp, 2, v);
  }
  dpmi_.calls.push_back({c, 0, dpmi_.real_stack_top, true, sp});
  dpmi_.real_stack_top = sp;
  const FarPtr handler = Vector(machine_, 0x23);
  dpmi_.real_state = {c.edi, c.esi, c.ebp, 0, c.ebx, c.edx, c.ecx, c.eax,
                      uint16_t(c.eflags & ~uint32_t(kInterrupt | kTrap)), ss, ss, 0, 0,
                      handler.off, handler.seg, sp, ss};
  TraceNote("INT 23h reflected to the real-mode handler");
  GoDown(c, Dpmi::DownFor::kRealState);
}

// The real-mode INT 23h handler returned to kRealReturn, read as DOS reads
// it: RETF with carry set ends the program (from real mode: a child's
// parent goes on there); IRET, or RETF with carry clear, runs the client's
// INT 21h again with the 16-bit registers the handler left.
void Session::BreakReturnFromReal(Machine::Cpu& c, const Dpmi::Pending& p) {
  const bool retf = uint16_t(c.esp) == uint16_t(p.frame_sp + 4);
  Machine::Cpu client = p.client;
  if (retf && (c.eflags & kCarry)) {
    TraceNote("INT 23h returned with RETF and carry: the program ends, exit 255");
    machine_.SetWord(dpmi_.psp_segment, 0x2C, dpmi_.environment_segment);
    hostdos::Regs r = LowRegs(client);
    const hostdos::Outcome end = dos_.EndProgram(0, hostdos::EndKind::kBreak, r, memory_);
    memory_.Release();
    if (end != hostdos::Outcome::kResume) {
      End(exit_code::kAborted);
      return;
    }
    dpmi_.Reset();
    machine_.WriteCpu(c);
    Machine::HeldRegs held(machine_);
    ResumeParent(r);
    return;
  }
  SetLowRegs(client, LowRegs(c));
  client.eip -= 2;
  GoUp(client, {client.esp, client.ss, client.ds, client.es, client.fs, client.gs, 0,
                client.eax, client.eip, client.cs});
}

}  // namespace dosrun
