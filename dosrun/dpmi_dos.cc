// INT 21h from protected mode: the services that take registers only go
// down as they are; those that take pointers have their buffers copied
// through the client's transfer buffer below 1 MiB. Every one is served by
// Dos::Call, with its confinement and write protection.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "crash.h"
#include "dpmi.h"
#include "exit_codes.h"
#include "lowmem.h"
#include "messages.h"
#include "session.h"

namespace dosrun {

using namespace dpmi_area;

namespace {

enum class Kind {
  kRegisters,  // nothing but registers
  kName,       // DS:(E)DX an ASCIIZ name in
  kTempName,   // 5Ah: the path in, the name made out
  kDollar,     // 09h: a '$'-ended text
  kRead,       // 3Fh
  kWrite,      // 40h
  kRename,     // 56h: DS:(E)DX and ES:(E)DI
  kCurrentDir, // 47h: 64 bytes out at DS:(E)SI
  kFind,       // 4Eh: a name in, the DTA out
  kFindNext,   // 4Fh: the DTA in and out
  kSetDta,     // 1Ah
  kGetDta,     // 2Fh
  kSetVector,  // 25h: the protected-mode vector, as 0205h
  kGetVector,  // 35h
  kPsp,        // 51h, 62h: the PSP's selector
  kEnd,        // 00h, 4Ch: the client ends
  kLineIn,     // 0Ah, 0Ch with 0Ah: the buffer (its size in its first byte) in and out
  kIoctlData,  // 44h 02h-05h: CX bytes of control data, out (02h, 04h) or in
};

struct Row {
  uint8_t ah;
  Kind kind;
};
constexpr Row kRows[] = {
    {0x00, Kind::kEnd},       {0x01, Kind::kRegisters}, {0x02, Kind::kRegisters},
    {0x03, Kind::kRegisters}, {0x04, Kind::kRegisters}, {0x05, Kind::kRegisters},
    {0x06, Kind::kRegisters}, {0x07, Kind::kRegisters}, {0x08, Kind::kRegisters},
    {0x09, Kind::kDollar},    {0x0A, Kind::kLineIn},    {0x0B, Kind::kRegisters}, {0x0C, Kind::kRegisters},
    {0x0D, Kind::kRegisters}, {0x0E, Kind::kRegisters}, {0x19, Kind::kRegisters},
    {0x1A, Kind::kSetDta},    {0x25, Kind::kSetVector}, {0x2A, Kind::kRegisters},
    {0x2B, Kind::kRegisters}, {0x2C, Kind::kRegisters}, {0x2D, Kind::kRegisters},
    {0x2F, Kind::kGetDta},    {0x30, Kind::kRegisters}, {0x33, Kind::kRegisters},
    {0x35, Kind::kGetVector}, {0x36, Kind::kRegisters}, {0x39, Kind::kName},
    {0x3A, Kind::kName},      {0x3B, Kind::kName},      {0x3C, Kind::kName},
    {0x3D, Kind::kName},      {0x3E, Kind::kRegisters}, {0x3F, Kind::kRead},
    {0x40, Kind::kWrite},     {0x41, Kind::kName},      {0x42, Kind::kRegisters},
    {0x43, Kind::kName},      {0x44, Kind::kRegisters}, {0x45, Kind::kRegisters},
    {0x46, Kind::kRegisters}, {0x47, Kind::kCurrentDir}, {0x4C, Kind::kEnd},
    {0x4D, Kind::kRegisters}, {0x4E, Kind::kFind},      {0x4F, Kind::kFindNext},
    {0x51, Kind::kPsp},       {0x54, Kind::kRegisters}, {0x56, Kind::kRename},
    {0x57, Kind::kRegisters}, {0x58, Kind::kRegisters}, {0x59, Kind::kRegisters},
    {0x5A, Kind::kTempName},  {0x5B, Kind::kName},      {0x5C, Kind::kRegisters},
    {0x62, Kind::kPsp},       {0x66, Kind::kRegisters}, {0x67, Kind::kRegisters},
    {0x68, Kind::kRegisters},
    {0x71, Kind::kRegisters},  // not provided: DOS's answer (7100h), its pointers unread
};

// The subfunctions of register-only rows that take pointers all the same:
// 0Ch's buffered input, 44h's control data. 44h 0Ch and 0Dh (generic
// requests, a block whose size the category and the code give) go down as
// they are: DOS answers them not provided, reading nothing.
Kind KindOf(const Row& row, uint8_t al) {
  if (row.ah == 0x0C && al == 0x0A) return Kind::kLineIn;
  if (row.ah == 0x44 && al >= 0x02 && al <= 0x05) return Kind::kIoctlData;
  return row.kind;
}

constexpr uint32_t kNameMax = 128;  // DOS's longest path and more
constexpr uint32_t kDtaSize = 43;   // the search state and the entry found

// 4B00h's parameter block, and where its translation goes in the transfer
// buffer: the name, the block, the command tail and the two FCBs.
struct [[gnu::packed]] ExecBlock {
  uint16_t environment, tail_off, tail_seg, fcb1_off, fcb1_seg, fcb2_off, fcb2_seg;
};
static_assert(sizeof(ExecBlock) == 14 && offsetof(ExecBlock, tail_seg) == 4 &&
              offsetof(ExecBlock, fcb2_seg) == 12);
constexpr uint32_t kFcbSize = 37;
constexpr uint16_t kExecName = kTransfer, kExecBlock = kExecName + kNameMax,
                   kExecTail = kExecBlock + 16, kExecFcbs = kExecTail + 128;
static_assert(kExecFcbs + 2 * kFcbSize <= kTransfer + kTransferSize);

// The length of a text of the client's up to its `end` byte, when the text
// lies in its segment (at most `max` bytes, a longer one cut there as DOS
// would take it); -1 when the segment ends first or the selector is bad.
int64_t TextReaches(const Dpmi& d, const Machine& m, uint16_t sel, uint32_t off, uint32_t max,
                    uint8_t end) {
  const uint32_t room = d.Room(sel, off, max, false);
  const uint32_t base = d.Linear(sel, 0);
  for (uint32_t i = 0; i < room; ++i)
    if (m.Byte(base + off + i) == end) return i;
  return room == max ? int64_t(max) : -1;
}

// The client's pointer of a row that leaves its segment, named for the
// fault line; nullptr when every one lies inside (DS:(E)DX, ES:(E)DI,
// DS:(E)SI and the DTA as the row uses them, each as far as DOS reaches).
const char* BadPointer(Kind kind, const Dpmi& d, const Machine& m, const Machine::Cpu& c) {
  auto off = [&](uint32_t reg) { return d.Offset(reg); };
  auto name = [&](uint16_t sel, uint32_t at) { return TextReaches(d, m, sel, at, kNameMax, 0); };
  const uint32_t count = d.Offset(c.ecx);
  const bool dta = d.Reaches(d.dta_selector, d.dta_offset, kDtaSize, true);
  switch (kind) {
    case Kind::kName: return name(c.ds, off(c.edx)) < 0 ? "the name at DS:(E)DX" : nullptr;
    case Kind::kTempName: {  // the path in, and room for the name DOS adds (13 bytes)
      const int64_t n = name(c.ds, off(c.edx));
      return n < 0 || !d.Reaches(c.ds, off(c.edx), uint32_t(n) + 13, true)
                 ? "the path at DS:(E)DX" : nullptr;
    }
    case Kind::kRename:
      if (name(c.ds, off(c.edx)) < 0) return "the name at DS:(E)DX";
      return name(c.es, off(c.edi)) < 0 ? "the new name at ES:(E)DI" : nullptr;
    case Kind::kDollar:
      return TextReaches(d, m, c.ds, off(c.edx), 0xFFFFFFFFu, '$') < 0 ? "the text at DS:(E)DX"
                                                                       : nullptr;
    case Kind::kRead:
    case Kind::kWrite:
      return d.Reaches(c.ds, off(c.edx), count, kind == Kind::kRead) ? nullptr
                                                                      : "the buffer at DS:(E)DX";
    case Kind::kCurrentDir:
      return d.Reaches(c.ds, off(c.esi), 64, true) ? nullptr : "the buffer at DS:(E)SI";
    case Kind::kFind:
      if (name(c.ds, off(c.edx)) < 0) return "the name at DS:(E)DX";
      return dta ? nullptr : "the DTA";
    case Kind::kFindNext: return dta ? nullptr : "the DTA";
    case Kind::kLineIn: {  // DOS reads the size and writes up to it, count and CR
      const uint32_t at = off(c.edx);
      if (!d.Reaches(c.ds, at, 1, true)) return "the buffer at DS:(E)DX";
      const uint32_t size = m.Byte(d.Linear(c.ds, at)) + 2u;
      return d.Reaches(c.ds, at, size, true) ? nullptr : "the buffer at DS:(E)DX";
    }
    case Kind::kIoctlData: {
      const bool out = (c.eax & 0xFF) == 0x02 || (c.eax & 0xFF) == 0x04;
      return d.Reaches(c.ds, off(c.edx), c.ecx & 0xFFFF, out) ? nullptr : "the buffer at DS:(E)DX";
    }
    default: return nullptr;  // registers only, or the host's own answer
  }
}

}  // namespace

// An ASCIIZ name of the client's into the transfer buffer at `to`.
void Session::NameIn(uint16_t sel, uint32_t off, uint16_t to) {
  uint8_t name[kNameMax];
  machine_.ReadLinear(dpmi_.Linear(sel, off), name, kNameMax);
  name[kNameMax - 1] = 0;
  machine_.WriteLinear(dpmi_.private_segment * 16u + to, name, kNameMax);
}

void Session::TransferOut(uint16_t from, uint16_t sel, uint32_t off, uint32_t len) {
  uint8_t bytes[kTransferSize];
  machine_.ReadLinear(dpmi_.private_segment * 16u + from, bytes, len);
  machine_.WriteLinear(dpmi_.Linear(sel, off), bytes, len);
}

void Session::TransferIn(uint16_t sel, uint32_t off, uint16_t to, uint32_t len) {
  uint8_t bytes[kTransferSize];
  machine_.ReadLinear(dpmi_.Linear(sel, off), bytes, len);
  machine_.WriteLinear(dpmi_.private_segment * 16u + to, bytes, len);
}

// One DOS call for the client: false when the call ended the program or
// went elsewhere (the caller then leaves the registers alone).
bool Session::DosForClient(hostdos::Regs& r) {
  for (;;) {
    const hostdos::Regs in = r;
    const hostdos::Outcome outcome = dos_.Call(r, memory_);
    memory_.Release();
    if (trace_) TraceCall(in, outcome, r, 0, 0);  // the client's INT 21h is told
    hostdos::Unprovided what;
    if (outcome == hostdos::Outcome::kDone && dos_.LastCallNotProvided(&what))
      NoteNotProvided(what);
    switch (outcome) {
      case hostdos::Outcome::kDone: return true;
      case hostdos::Outcome::kTerminate: End(dos_.exit_code()); return false;
      case hostdos::Outcome::kResume: EndClient(r); return false;
      case hostdos::Outcome::kBreak: BreakClient(r); return false;
      case hostdos::Outcome::kExec: break;  // no 4Bh comes this way
      case hostdos::Outcome::kCritical:
        if (dpmi_.vector_set[0x24]) {  // the client's own handler
          IssueCriticalToClient(r);
          return false;
        }
        switch (hostdos::AskOperator(dos_.critical())) {
          case hostdos::CriticalAnswer::kRetry: r = in; continue;
          case hostdos::CriticalAnswer::kAbort: {
            Machine::Cpu c = machine_.ReadCpu();
            EndClientByDos(c, hostdos::EndKind::kCritical, exit_code::kAborted);
            return false;
          }
          default: dos_.CompleteFailed(r); return true;
        }
    }
    Fault(machine_.Reg(UC_X86_REG_CS), 0, "a DOS call from protected mode that started a program");
    return false;
  }
}

// Ctrl-C at a DOS call from protected mode, as DPMI has it: the client's
// own INT 23h handler (0205h, 25h) when it set one; else INT 23h reflected
// to real mode when the real-mode vector is not DOS's (the program's
// handler, set before it entered protected mode or with 0201h); else DOS's
// own INT 23h ends the program (the first one by SIGINT, as in real mode).
void Session::BreakClient(hostdos::Regs& r) {
  if (dpmi_.vector_set[0x23]) {
    IssueBreakToClient();
    return;
  }
  const FarPtr real = Vector(machine_, 0x23), dflt = DefaultVector(0x23);
  if (real.seg != dflt.seg || real.off != dflt.off) {
    ReflectBreak();
    return;
  }
  machine_.SetWord(dpmi_.psp_segment, 0x2C, dpmi_.environment_segment);
  if (!dos_.RunsChild()) {
    TraceNote("INT 23h is DOS's own: dosrun ends by SIGINT");
    std::fflush(nullptr);
    hostdos::EndProgramBySignal(SIGINT);  // the program's files closed first
    return;
  }
  const hostdos::Outcome end = dos_.EndProgram(0, hostdos::EndKind::kBreak, r, memory_);
  memory_.Release();
  if (end == hostdos::Outcome::kResume)
    EndClient(r);
  else
    End(exit_code::kAborted);
}

// An end that is not a service's (INT 20h, INT 24h's abort): the first
// program's ends dosrun with `exit`, a child's returns to its parent.
void Session::EndClientByDos(Machine::Cpu& c, hostdos::EndKind how, int exit) {
  machine_.SetWord(dpmi_.psp_segment, 0x2C, dpmi_.environment_segment);
  hostdos::Regs r = LowRegs(c);
  const hostdos::Outcome end = dos_.EndProgram(0, how, r, memory_);
  memory_.Release();
  if (end == hostdos::Outcome::kResume)
    EndClient(r);
  else
    End(exit);
}

// A critical error with the client's INT 24h handler (25h): DOS's entry
// registers (AH what and how, AL the drive, DI the error, BP:SI the device
// header through a selector) and an IRET frame into the host's
// kClientCriticalReturn on the client's stack.
void Session::IssueCriticalToClient(const hostdos::Regs& r) {
  const hostdos::CriticalError& e = dos_.critical();
  Machine::Cpu c = machine_.ReadCpu();  // as at the client's INT 21h
  dpmi_.critical = {c, r};
  c.esp = PushClientFrame(c, kClientCriticalReturn);
  c.eax = (c.eax & 0xFFFF0000u) | uint16_t((0x38 | (e.write ? 1 : 0)) << 8 | e.drive);
  c.edi = (c.edi & 0xFFFF0000u) | e.code;
  c.ebp = (c.ebp & 0xFFFF0000u) | dpmi_.SegmentSelector(kDosSeg);
  c.esi = (c.esi & 0xFFFF0000u) | kDeviceHeader;
  c.eflags &= ~uint32_t(kInterrupt | kTrap);
  c.cs = dpmi_.vectors[0x24].sel;
  c.eip = dpmi_.vectors[0x24].off;
  machine_.WriteCpu(c);
}

// An IRET frame into the host's `return_offset` on the client's stack, of
// its width: the stack pointer below it.
uint32_t Session::PushClientFrame(Machine::Cpu& c, uint16_t return_offset) {
  return dpmi_.PushFrame(c, return_offset, dpmi_.HostCode());
}

// The client's INT 23h handler, with the registers of its INT 21h and an
// IRET frame into the host's kClientBreakReturn.
void Session::IssueBreakToClient() {
  Machine::Cpu c = machine_.ReadCpu();  // as at the client's INT 21h
  const uint32_t sp = PushClientFrame(c, kClientBreakReturn);
  dpmi_.brk = {c, sp};
  TraceNote("INT 23h: the DPMI client's own handler");
  c.esp = sp;
  c.eflags &= ~uint32_t(kInterrupt | kTrap);
  c.cs = dpmi_.vectors[0x23].sel;
  c.eip = dpmi_.vectors[0x23].off;
  machine_.WriteCpu(c);
}

// The client's INT 23h handler returned, as DOS reads it: RETF (FLAGS left
// on the stack) with carry set ends the program; IRET, or RETF with carry
// clear, runs the INT 21h again with the registers the handler left.
void Session::BreakReturnFromClient(Machine::Cpu& c) {
  const Machine::Cpu client = dpmi_.brk.client;
  const int w = dpmi_.bits32 ? 4 : 2;
  const uint32_t mask = dpmi_.bits32 ? 0xFFFFFFFFu : 0xFFFFu;
  const bool retf = ((c.esp - dpmi_.brk.frame_sp) & mask) == uint32_t(2 * w);
  if (retf && (c.eflags & hostdos::kCarryFlag)) {
    TraceNote("INT 23h returned with RETF and carry: the program ends, exit 255");
    Machine::Cpu at = client;
    EndClientByDos(at, hostdos::EndKind::kBreak, exit_code::kAborted);
    return;
  }
  Machine::Cpu again = c;
  again.esp = client.esp;
  again.eflags = client.eflags;
  again.eip = client.eip - 2;
  again.cs = client.cs;
  LoadSegmentsAndGo(again, {again.esp, client.ss, c.ds, c.es, c.fs, c.gs, 0, c.eax, again.eip,
                            client.cs});
}

// The handler's IRET: AL is its answer. Retry runs the client's INT 21h
// again; abort ends the program; fail (and ignore) completes the call as
// failed.
void Session::CriticalReturnFromClient(Machine::Cpu& c) {
  const uint8_t answer = uint8_t(c.eax);
  Machine::Cpu client = dpmi_.critical.client;
  switch (hostdos::CriticalAnswer(answer)) {
    case hostdos::CriticalAnswer::kRetry: client.eip -= 2; break;
    case hostdos::CriticalAnswer::kAbort:
      EndClientByDos(client, hostdos::EndKind::kCritical, exit_code::kAborted);
      return;
    default: {
      hostdos::Regs r = dpmi_.critical.regs;
      dos_.CompleteFailed(r);
      SetLowRegs(client, r);
      constexpr uint32_t kResult = hostdos::kCarryFlag | hostdos::kZeroFlag;
      client.eflags = (client.eflags & ~kResult) | (r.flags & kResult);
    }
  }
  LoadSegmentsAndGo(client, {client.esp, client.ss, client.ds, client.es, client.fs, client.gs, 0,
                             client.eax, client.eip, client.cs});
}

// A child client ended: its descriptors go, and the parent goes on in real
// mode with DOS's registers.
void Session::EndClient(const hostdos::Regs& r) {
  Machine::Cpu c = machine_.ReadCpu();
  dpmi_.Reset();
  dpmi_.resume_regs = r;
  GoDown(c, Dpmi::DownFor::kResumeParent);
}

void Session::ProtectedDos(Machine::Cpu& c, bool at_stub) {
  called_dos_ = true;
  NoteDosCalled();
  const uint8_t ah = uint8_t(c.eax >> 8);
  pm_caller_ = {c.cs, c.eip - 2};
  const Row* row = nullptr;
  for (const Row& candidate : kRows)
    if (candidate.ah == ah) row = &candidate;
  hostdos::Regs r = LowRegs(c);
  if (ah == 0x4B && uint8_t(c.eax) == 0x00) {
    ExecForClient(c, at_stub);
    return;
  }
  if (!row) {
    if (not_provided_.insert(1 << 29 | ah).second)
      std::fprintf(Messages(),
                   "dosrun: %s: INT 21h service %02Xh from protected mode is not provided\n",
                   program_.c_str(), ah);
    r.ax = 0x0001;  // invalid function
    SetLowRegs(c, r);
    FinishProtected(c, hostdos::kCarryFlag, at_stub);
    return;
  }
  if (break_at_ == ah) {
    break_at_ = -1;
    raise(SIGINT);
  }
  const Kind kind = KindOf(*row, uint8_t(c.eax));
  if (const char* bad = BadPointer(kind, dpmi_, machine_, c)) {
    char what[96];
    std::snprintf(what, sizeof what, "INT 21h %02Xh: %s leaves its segment", ah, bad);
    PointerFault(c, what);
    return;
  }
  ServeDosRow(int(kind), c, r, at_stub);
}

// A pointer of the client's that the CPU would not let the host follow: the
// client's general protection fault at its INT, as if the host's copy had
// faulted there (its handler of 0Dh, 0203h, gets it; with none, the fault
// line names what left the segment).
void Session::PointerFault(Machine::Cpu& c, const std::string& what) {
  c.eip -= 2;
  if (!dpmi_.exception_set[kGeneralProtection]) {
    Fault(c.cs, c.eip, ExceptionText(kGeneralProtection) + " (" + what + ")");
    return;
  }
  ProtectedException(kGeneralProtection, c);
}

// 3Fh and 40h: the count in pieces of the transfer buffer, until one
// moves fewer bytes than asked (a 40h of none, which sets the file's
// size, goes down once).
bool Session::ReadWriteClient(bool write, Machine::Cpu& c, hostdos::Regs& r) {
  const uint16_t handle = r.bx, sel = c.ds;
  uint32_t left = dpmi_.Offset(c.ecx), off = dpmi_.Offset(c.edx), done = 0;
  do {
    const uint16_t piece = uint16_t(left < kTransferSize ? left : kTransferSize);
    if (write) TransferIn(sel, off + done, kTransfer, piece);
    r = LowRegs(c);
    r.ax = uint16_t((write ? 0x40 : 0x3F) << 8);
    r.bx = handle;
    r.cx = piece;
    r.ds = dpmi_.private_segment;
    r.dx = kTransfer;
    if (!DosForClient(r)) return false;
    if (r.flags & hostdos::kCarryFlag) {
      if (done == 0) return true;  // the error, as DOS gave it
      break;
    }
    if (!write) TransferOut(kTransfer, sel, off + done, r.ax);
    done += r.ax;
    left -= r.ax;
    if (r.ax < piece) break;
  } while (left > 0);
  r.flags &= ~hostdos::kCarryFlag;
  r.ax = uint16_t(done);
  if (dpmi_.bits32) c.eax = (done & 0xFFFF0000u) | (c.eax & 0xFFFF);  // the low half: r.ax
  return true;
}

// 09h: the text up to its '$', a piece at a time.
bool Session::DollarClient(Machine::Cpu& c, hostdos::Regs& r) {
  uint32_t off = dpmi_.Offset(c.edx);
  for (;;) {
    uint8_t text[kTransferSize];
    machine_.ReadLinear(dpmi_.Linear(c.ds, off), text, kTransferSize - 1);
    uint32_t n = 0;
    while (n < kTransferSize - 1 && text[n] != '$') ++n;
    const bool last = n < kTransferSize - 1;
    text[n] = '$';
    machine_.WriteLinear(dpmi_.private_segment * 16u + kTransfer, text, n + 1);
    r.ds = dpmi_.private_segment;
    r.dx = kTransfer;
    r.ax = 0x0900;
    if (!DosForClient(r)) return false;
    if (last) return true;
    off += n;
  }
}

// A row's service: its pointers through the transfer buffer, then the
// answer into the client's registers and its buffers.
void Session::ServeDosRow(int kind_number, Machine::Cpu& c, hostdos::Regs& r, bool at_stub) {
  const Kind kind = Kind(kind_number);
  const uint32_t dx = dpmi_.Offset(c.edx);
  const uint16_t base = kTransfer;
  auto point = [&](uint16_t to) {
    r.ds = dpmi_.private_segment;
    r.dx = to;
  };
  switch (kind) {
    case Kind::kEnd:
      machine_.SetWord(dpmi_.psp_segment, 0x2C, dpmi_.environment_segment);
      DosForClient(r);  // ends the program, or its child
      return;
    case Kind::kRegisters: break;
    case Kind::kName: case Kind::kTempName: NameIn(c.ds, dx, base); point(base); break;
    case Kind::kRename:
      NameIn(c.ds, dx, base);
      NameIn(c.es, dpmi_.Offset(c.edi), uint16_t(base + kNameMax));
      point(base);
      r.es = dpmi_.private_segment;
      r.di = uint16_t(base + kNameMax);
      break;
    case Kind::kCurrentDir: r.ds = dpmi_.private_segment; r.si = base; break;
    case Kind::kLineIn:
      TransferIn(c.ds, dx, base, machine_.Byte(dpmi_.Linear(c.ds, dx)) + 2u);
      point(base);
      break;
    case Kind::kIoctlData: TransferIn(c.ds, dx, base, uint16_t(c.ecx)); point(base); break;
    case Kind::kFind: case Kind::kFindNext: {
      if (kind == Kind::kFindNext)
        TransferIn(dpmi_.dta_selector, dpmi_.dta_offset, kDtaCopy, kDtaSize);
      else
        NameIn(c.ds, dx, base);
      hostdos::Regs dta{};
      dta.ax = 0x1A00;
      dta.ds = dpmi_.private_segment;
      dta.dx = kDtaCopy;
      if (!DosForClient(dta)) return;
      point(base);
      break;
    }
    case Kind::kRead: case Kind::kWrite:
      if (!ReadWriteClient(kind == Kind::kWrite, c, r)) return;
      SetLowRegs(c, r);
      FinishProtected(c, r.flags, at_stub);
      return;
    case Kind::kDollar:
      if (DollarClient(c, r)) FinishProtected(c, r.flags, at_stub);
      return;
    default: ServeClientOwn(kind_number, c, r, at_stub); return;
  }
  if (!DosForClient(r)) return;
  if (!(r.flags & hostdos::kCarryFlag)) {
    if (kind == Kind::kTempName) {
      uint8_t name[kNameMax];
      machine_.ReadLinear(dpmi_.private_segment * 16u + base, name, kNameMax);
      const size_t made = strnlen(reinterpret_cast<char*>(name), kNameMax - 1) + 1;
      TransferOut(base, c.ds, dx, uint32_t(made));
    }
    if (kind == Kind::kCurrentDir) TransferOut(base, c.ds, dpmi_.Offset(c.esi), 64);
    if (kind == Kind::kLineIn)
      TransferOut(base, c.ds, dx, machine_.Byte(dpmi_.private_segment * 16u + base) + 2u);
    if (kind == Kind::kIoctlData && (uint8_t(c.eax) == 0x02 || uint8_t(c.eax) == 0x04))
      TransferOut(base, c.ds, dx, r.ax);
    if (kind == Kind::kFind || kind == Kind::kFindNext)
      TransferOut(kDtaCopy, dpmi_.dta_selector, dpmi_.dta_offset, kDtaSize);
  }
  SetLowRegs(c, r);
  FinishProtected(c, r.flags, at_stub);
}

// The services that the host answers itself: the DTA's and the vectors'
// far pointers, and the PSP's selector.
void Session::ServeClientOwn(int kind_number, Machine::Cpu& c, hostdos::Regs& r, bool at_stub) {
  const uint8_t al = uint8_t(c.eax);
  uint16_t es = 0;
  uint32_t ebx = 0;
  switch (Kind(kind_number)) {
    case Kind::kSetDta:
      dpmi_.dta_selector = c.ds;
      dpmi_.dta_offset = dpmi_.Offset(c.edx);
      FinishProtected(c, 0, at_stub);
      return;
    case Kind::kSetVector:
      dpmi_.vectors[al] = {c.ds, dpmi_.Offset(c.edx)};
      dpmi_.vector_set[al] = true;
      FinishProtected(c, 0, at_stub);
      return;
    case Kind::kPsp:
      r.bx = dpmi_.psp_selector;
      SetLowRegs(c, r);
      FinishProtected(c, 0, at_stub);
      return;
    case Kind::kGetDta: es = dpmi_.dta_selector; ebx = dpmi_.dta_offset; break;
    case Kind::kGetVector:
      if (dpmi_.vector_set[al]) {
        es = dpmi_.vectors[al].sel;
        ebx = dpmi_.vectors[al].off;
      } else {
        es = dpmi_.HostCode();
        ebx = kPmStubs + 4u * al;
      }
      break;
    default:
      Fault(c.cs, c.eip, "a DOS service from protected mode that the host has no way for");
      return;
  }
  // ES:(E)BX out: ES is loaded by the host's routine.
  c.ebx = dpmi_.bits32 ? ebx : (c.ebx & 0xFFFF0000u) | uint16_t(ebx);
  if (at_stub) {
    Fault(c.cs, c.eip, "a DOS service that returns ES, reached through the program's handler");
    return;
  }
  Block b{c.esp, c.ss, c.ds, es, c.fs, c.gs, 0, c.eax, c.eip, c.cs};
  LoadSegmentsAndGo(c, b);
}

// 4B00h from protected mode, passed down as extenders pass it: the name,
// the block and what it points to (the command tail, the FCBs) copied into
// the transfer buffer with real-mode pointers, and a real-mode INT 21h
// through its vector on the host's real-mode stack into kRealReturn. The
// child runs in real mode; its end comes back there, and the client goes
// on after its INT 21h with DOS's AX and carry (RealReturn).
void Session::ExecForClient(Machine::Cpu& c, bool at_stub) {
  const uint32_t dx = dpmi_.Offset(c.edx), bx = dpmi_.Offset(c.ebx);
  std::string bad;
  ExecBlock b{};
  Descriptor env;
  if (TextReaches(dpmi_, machine_, c.ds, dx, kNameMax, 0) < 0) bad = "the name at DS:(E)DX";
  else if (!dpmi_.Reaches(c.es, bx, sizeof b, false)) bad = "the block at ES:(E)BX";
  if (bad.empty()) machine_.ReadLinear(dpmi_.Linear(c.es, bx), &b, sizeof b);
  const uint32_t tail_len = machine_.Byte(dpmi_.Linear(b.tail_seg, b.tail_off)) + 2u;
  if (bad.empty() && (!dpmi_.Reaches(b.tail_seg, b.tail_off, tail_len, false) || tail_len > 128))
    bad = "the command tail";
  // The environment: 0 (the client's own), or a selector of DOS memory.
  if (bad.empty() && b.environment != 0 &&
      (!dpmi_.Lookup(b.environment, &env) || env.base % 16 || env.base >= kRamEnd))
    bad = "the environment";
  if (!bad.empty()) {
    PointerFault(c, "INT 21h 4Bh: " + bad + " leaves its segment");
    return;
  }
  const uint16_t ps = dpmi_.private_segment;
  NameIn(c.ds, dx, kExecName);
  TransferIn(b.tail_seg, b.tail_off, kExecTail, tail_len);
  const uint16_t fcb_sel[2] = {b.fcb1_seg, b.fcb2_seg}, fcb_off[2] = {b.fcb1_off, b.fcb2_off};
  for (int i = 0; i < 2; ++i) {  // as far as each reaches: programs give junk FCBs
    uint8_t fcb[kFcbSize] = {};
    const uint32_t room = dpmi_.Room(fcb_sel[i], fcb_off[i], kFcbSize, false);
    machine_.ReadLinear(dpmi_.Linear(fcb_sel[i], fcb_off[i]), fcb, room);
    machine_.WriteLinear(ps * 16u + kExecFcbs + i * kFcbSize, fcb, kFcbSize);
  }
  const ExecBlock real{uint16_t(b.environment ? env.base / 16 : 0), kExecTail, ps, kExecFcbs, ps,
                       uint16_t(kExecFcbs + kFcbSize), ps};
  machine_.WriteLinear(ps * 16u + kExecBlock, &real, sizeof real);
  uint16_t sp = dpmi_.real_stack_top;
  for (uint16_t v : {uint16_t(c.eflags), kDpmiSeg, kRealReturn}) {
    sp = uint16_t(sp - 2);
    machine_.SetLinearValue(ps * 16u + sp, 2, v);
  }
  dpmi_.calls.push_back({c, 0, dpmi_.real_stack_top, false, 0, true, at_stub});
  dpmi_.real_stack_top = sp;
  const FarPtr dos = Vector(machine_, 0x21);
  dpmi_.real_state = {c.edi, c.esi, c.ebp, 0, kExecBlock, kExecName, c.ecx, 0x4B00,
                      uint16_t(c.eflags & ~uint32_t(kInterrupt | kTrap)), ps, ps, 0, 0,
                      dos.off, dos.seg, sp, ps};
  GoDown(c, Dpmi::DownFor::kRealState);
}

}  // namespace dosrun
