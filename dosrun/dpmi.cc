// The DPMI host's control flow: the entry into protected mode, the
// interrupts and exceptions of protected mode, and the way back to the
// client through the host's routines (dpmi.h).
#include <cstdio>
#include <cstring>

#include "bios.h"
#include "crash.h"
#include "dpmi.h"
#include "exception_reset.h"
#include "session.h"

namespace dosrun {

using namespace dpmi_area;

namespace {

constexpr uint32_t kCarry = hostdos::kCarryFlag, kZero = hostdos::kZeroFlag;
// What a handler nested on the exception stack leaves for its own pushes.
constexpr uint32_t kExceptionReserve = 64;

}  // namespace

bool Session::AtHostCall() {
  const uint32_t here = uint32_t(machine_.Reg(UC_X86_REG_CS)) * 16 + machine_.Reg(UC_X86_REG_IP);
  return here - 2 >= kDpmiBase && here - 2 < kDpmiBase + kRoutinesEnd &&
         machine_.Byte(here - 2) == 0xCD && machine_.Byte(here - 1) == kHostInt;
}

void Session::DpmiInterrupt(uint8_t n) {
  Machine::Cpu c = machine_.ReadCpu();
  if (dpmi_.protected_mode) {
    ProtectedInterrupt(n, c);
    NoteRunningAt(c.cs, c.eip, true);
    return;
  }
  const uint16_t at = uint16_t(c.cs * 16u + (c.eip & 0xFFFF) - 2 - kDpmiBase);
  if (at >= kCallbacks && at < kCallbacks + 4 * kCallbackCount && at % 4 == 0) {
    CallbackEntry((at - kCallbacks) / 4, c);
  } else if (at == kEntry) {
    DpmiEntry(c);
  } else if (at == kInReal) {
    InReal(c);
  } else if (at == kRealReturn) {
    RealReturn(c);
  } else if (at == kRawToProtected) {
    RawToProtected(c);
  } else {
    Fault(c.cs, uint16_t(c.eip - 2), "a call of the DPMI host that it does not serve");
  }
  NoteRunningAt(c.cs, uint16_t(c.eip));
}

// Whether the DPMI client is the current program or one of its parents
// (its PSP on the chain of parents, PSP:16h, from the current one).
bool Session::ClientRuns() {
  hostdos::Regs r{};
  r.ax = 0x6200;
  dos_.Call(r, memory_);
  uint16_t psp = r.bx;
  for (int depth = 0; depth < 64; ++depth) {
    if (psp == dpmi_.psp_segment) return true;
    const uint16_t parent = machine_.Word(psp, 0x16);
    if (parent == psp) return false;
    psp = parent;
  }
  return false;
}

uint32_t Session::StackLinear(const Machine::Cpu& c) {
  Descriptor ss;
  const bool big = dpmi_.Lookup(c.ss, &ss) && ss.big();
  return ss.base + (big ? c.esp : c.esp & 0xFFFF);
}

// Into the client's code with new segment registers: kLoadSegments loads
// them from the block (the host itself can load CS only).
void Session::LoadSegmentsAndGo(Machine::Cpu& c, const Block& b) {
  uint8_t* at = machine_.memory() + kDpmiBase + kBlock;
  std::memcpy(at, &b, sizeof b);
  machine_.Written(kDpmiBase + kBlock, sizeof b);
  c.cs = kHostCode16;
  c.eip = kLoadSegments;
  machine_.WriteCpu(c);
}

// The client's far call of the entry point: AX bit 0 = a 32-bit client, ES
// its private memory. It returns in protected mode with selectors for its
// CS, DS, SS, the PSP in ES and the environment's in PSP:2Ch.
void Session::DpmiEntry(Machine::Cpu& c) {
  const uint32_t frame = c.ss * 16u + (c.esp & 0xFFFF);
  const uint16_t ret_ip = uint16_t(machine_.LinearValue(frame, 2));
  const uint16_t ret_cs = uint16_t(machine_.LinearValue(frame + 2, 2));
  c.esp = uint16_t(c.esp + 4);
  if (dpmi_.active) {  // one client at a time: a child of one is refused
    c.eflags |= kCarry;
    c.cs = ret_cs;
    c.eip = ret_ip;
    machine_.WriteCpu(c);
    return;
  }
  dpmi_.Reset();
  dpmi_.active = true;
  dpmi_.bits32 = c.eax & 1;
  dpmi_.private_segment = uint16_t(c.es);
  hostdos::Regs r{};
  r.ax = 0x6200;  // the current PSP
  dos_.Call(r, memory_);
  dpmi_.psp_segment = r.bx;
  dpmi_.environment_segment = machine_.Word(r.bx, 0x2C);
  auto selector = [&](uint16_t segment, uint32_t limit, uint8_t access) {
    const uint16_t sel = dpmi_.Allocate(1);
    dpmi_.Set(sel, {uint32_t(segment) * 16, limit, access, 0});
    return sel;
  };
  Block b{};
  b.cs = selector(ret_cs, 0xFFFF, kCodeAccess);
  b.ds = selector(uint16_t(c.ds), 0xFFFF, kDataAccess);
  b.ss = c.ss == c.ds ? b.ds : selector(uint16_t(c.ss), 0xFFFF, kDataAccess);
  dpmi_.psp_selector = selector(dpmi_.psp_segment, 0xFF, kDataAccess);
  b.es = dpmi_.psp_selector;
  const uint16_t env = selector(dpmi_.environment_segment, 0xFFFF, kDataAccess);
  machine_.SetWord(dpmi_.psp_segment, 0x2C, env);
  dpmi_.dta_selector = dpmi_.psp_selector;
  dpmi_.dta_offset = 0x80;
  dpmi_.Set(kExceptionStack,
            {uint32_t(dpmi_.private_segment) * 16 + kExceptionStackBase, kExceptionStackSize - 1u,
             kDataAccess, uint8_t(dpmi_.bits32 ? Descriptor::kBig : 0)});
  b.esp = c.esp;
  b.eax = c.eax;
  b.eip = ret_ip;
  c.eflags &= ~kCarry;
  GoUp(c, b);
  TraceNote("DPMI entry: the client runs in protected mode");
}

// Arrived in real mode by kToReal: what the host went down for.
void Session::InReal(Machine::Cpu& c) {
  switch (dpmi_.down_for) {
    case Dpmi::DownFor::kResumeParent: {
      dpmi_.down_for = Dpmi::DownFor::kNothing;
      machine_.WriteCpu(c);
      Machine::HeldRegs held(machine_);
      ResumeParent(dpmi_.resume_regs);
      return;
    }
    case Dpmi::DownFor::kRealState:
      dpmi_.down_for = Dpmi::DownFor::kNothing;
      LoadRealState(c);
      return;
    case Dpmi::DownFor::kNothing: break;
  }
  Fault(c.cs, uint16_t(c.eip - 2), "an arrival in real mode that the DPMI host did not ask for");
}

// Down to real mode through kToReal, which arrives at kInReal.
void Session::GoDown(Machine::Cpu& c, Dpmi::DownFor why) {
  dpmi_.down_for = why;
  dpmi_.protected_mode = false;
  c.eax = machine_.Cr0() & ~1u;
  c.cs = kHostCode16;
  c.eip = kToReal;
  machine_.WriteCpu(c);
}

// An INT n, a processor exception, or a host call in protected mode.
void Session::ProtectedInterrupt(uint8_t n, Machine::Cpu& c) {
  if (c.cs == kHostCode16 || c.cs == kHostCode32) {
    const uint32_t at = c.eip - 2;
    if (n == kHostInt && at == kExceptionReturn) {
      ExceptionReturn(c);
    } else if (n == kHostInt && at == kClientCriticalReturn) {
      CriticalReturnFromClient(c);
    } else if (n == kHostInt && at == kClientBreakReturn) {
      BreakReturnFromClient(c);
    } else if (n == kHostInt && at == kCallbackReturn) {
      CallbackReturn(c);
    } else if (n == kHostInt && at == kRawToReal) {
      RawToReal(c);
    } else if (at >= kPmStubs && at < kPmStubs + 4 * 256 && at == kPmStubs + 4u * n) {
      ServeProtected(n, c, true);  // a client's handler chained to the default
    } else {
      Fault(c.cs, c.eip, "the DPMI host's own code faulted (" + ExceptionText(n) + ")");
    }
    return;
  }
  Descriptor cs;
  dpmi_.Lookup(c.cs, &cs);
  const uint32_t here = cs.base + c.eip;
  const bool int_n = machine_.Byte(here - 2) == 0xCD && machine_.Byte(here - 1) == n;
  const bool int_short = (n == 3 && machine_.Byte(here - 1) == 0xCC) ||
                         (n == 4 && machine_.Byte(here - 1) == 0xCE);
  if (!int_n && !int_short) {
    ProtectedException(n, c);
  } else if (dpmi_.vector_set[n]) {
    DeliverProtected(n, c);
  } else {
    ServeProtected(n, c, false);
  }
}

// A client's handler of INT n (0205h) gets the frame an INT leaves, of its
// width, and returns with IRET.
void Session::DeliverProtected(uint8_t n, Machine::Cpu& c) {
  c.esp = dpmi_.PushFrame(c, c.eip, c.cs);
  c.eflags &= ~uint32_t(kInterrupt | kTrap);
  c.cs = dpmi_.vectors[n].sel;
  c.eip = dpmi_.vectors[n].off;
  machine_.WriteCpu(c);
}

// The answer of a service: CF and ZF into EFLAGS, or, at a stub reached
// through the client's own handler, into the frame its IRET takes.
void Session::FinishProtected(Machine::Cpu& c, uint16_t flags, bool at_stub) {
  SetResultFlags(c, flags, at_stub);
  machine_.WriteCpu(c);
}

void Session::SetResultFlags(Machine::Cpu& c, uint16_t flags, bool at_stub) {
  const uint32_t kResult = kCarry | kZero;
  if (at_stub) {
    const int w = dpmi_.bits32 ? 4 : 2;
    const uint32_t at = StackLinear(c) + 2 * w;
    const uint32_t frame = machine_.LinearValue(at, w);
    machine_.SetLinearValue(at, w, (frame & ~kResult) | (flags & kResult));
  } else {
    c.eflags = (c.eflags & ~kResult) | (flags & kResult);
  }
}

void Session::ServeProtected(uint8_t n, Machine::Cpu& c, bool at_stub) {
  switch (n) {
    case 0x20: EndClientByDos(c, hostdos::EndKind::kNormal, 0); return;
    case 0x21: ProtectedDos(c, at_stub); return;
    case 0x31: ProtectedDpmi(c, at_stub); return;
  }
  // The BIOS's register-only functions, as in real mode.
  hostdos::Regs r = LowRegs(c);
  const hostdos::Regs in = r;
  const BiosAnswer answer = CallBios(n, r, dos_, machine_);
  if (!answer.served) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "INT %02Xh from protected mode, which nothing serves", n);
    Fault(c.cs, c.eip - 2, buf);
    return;
  }
  if (trace_) TraceBios(n, in, r);
  if (!answer.provided) NoteBiosNotProvided(n, answer);
  SetLowRegs(c, r);
  FinishProtected(c, r.flags, at_stub);
}

hostdos::Regs Session::LowRegs(const Machine::Cpu& c) {
  hostdos::Regs r{};
  r.ax = uint16_t(c.eax);
  r.bx = uint16_t(c.ebx);
  r.cx = uint16_t(c.ecx);
  r.dx = uint16_t(c.edx);
  r.si = uint16_t(c.esi);
  r.di = uint16_t(c.edi);
  r.bp = uint16_t(c.ebp);
  r.flags = uint16_t(c.eflags);
  return r;
}

void Session::SetLowRegs(Machine::Cpu& c, const hostdos::Regs& r) {
  auto low = [](uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; };
  low(c.eax, r.ax);
  low(c.ebx, r.bx);
  low(c.ecx, r.cx);
  low(c.edx, r.dx);
  low(c.esi, r.si);
  low(c.edi, r.di);
  low(c.ebp, r.bp);
}

// A processor exception: the client's handler (0203h) gets DPMI's frame on
// the host's exception stack; with none, the program ends with the fault.
void Session::ProtectedException(uint8_t n, Machine::Cpu& c) {
  if (n >= 32 || !dpmi_.exception_set[n]) {
    Fault(c.cs, c.eip, ExceptionText(n));
    return;
  }
  const int w = dpmi_.bits32 ? 4 : 2;
  uint32_t top = kExceptionStackSize;
  if (c.ss == kExceptionStack) top = dpmi_.Offset(c.esp) & ~3u;  // nested
  if (top < 8u * w + kExceptionReserve || top > kExceptionStackSize) {
    Fault(c.cs, c.eip, ExceptionText(n) + ", in its handler, whose stack is full");
    return;
  }
  const uint32_t sp = top - 8u * w;
  // Return CS:EIP into the host, the error code (the engine keeps none
  // that can be read: 0), the faulting CS:EIP, EFLAGS, SS:ESP.
  const uint32_t words[] = {kExceptionReturn, kHostCode16, 0, c.eip, c.cs, c.eflags, c.esp, c.ss};
  const uint32_t base = dpmi_.private_segment * 16u + kExceptionStackBase;
  for (int i = 0; i < 8; ++i) machine_.SetLinearValue(base + sp + uint32_t(i * w), w, words[i]);
  Block b{sp, kExceptionStack, c.ds, c.es, c.fs, c.gs, 0, c.eax, dpmi_.exceptions[n].off,
          dpmi_.exceptions[n].sel};
  c.eflags &= ~uint32_t(kTrap);
  LoadSegmentsAndGo(c, b);
  ExceptionDelivered(machine_.uc());
}

// The handler's far return: back to the frame's CS:EIP, EFLAGS and SS:ESP,
// which it may have changed.
void Session::ExceptionReturn(Machine::Cpu& c) {
  const int w = dpmi_.bits32 ? 4 : 2;
  const uint32_t at = StackLinear(c);  // the error code, past the return address
  auto word = [&](int i) { return machine_.LinearValue(at + uint32_t(i * w), w); };
  Block b{word(4), uint16_t(word(5)), c.ds, c.es, c.fs, c.gs, 0, c.eax, word(1),
          uint16_t(word(2))};
  c.eflags = word(3) | 0x2;
  LoadSegmentsAndGo(c, b);
}

}  // namespace dosrun
