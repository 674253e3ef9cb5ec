// INT 31h, the DPMI services, from protected mode: one row a function.
#include <cstdio>

#include "dpmi.h"
#include "messages.h"
#include "session.h"

namespace dosrun {

using namespace dpmi_area;

namespace {

// DPMI's error codes.
constexpr uint16_t kOk = 0, kUnsupported = 0x8001, kDescriptorUnavailable = 0x8011,
                   kPhysicalUnavailable = 0x8013, kCallbackUnavailable = 0x8015,
                   kInvalidValue = 0x8021, kInvalidSelector = 0x8022, kInvalidHandle = 0x8023,
                   kInvalidCallback = 0x8024;

struct Call {
  Dpmi& d;
  Machine& m;
  hostdos::Dos& dos;
  GuestMemory& mem;
  Machine::Cpu& c;
  uint16_t bx() const { return uint16_t(c.ebx); }
  uint16_t cx() const { return uint16_t(c.ecx); }
  uint16_t dx() const { return uint16_t(c.edx); }
  uint8_t bl() const { return uint8_t(c.ebx); }
  static void Low(uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; }
};

// The client's ES:(E)DI for `len` bytes as the host would touch them: 0,
// 8022h for a selector that names no usable segment, 8021h for bytes past
// its limit or past guest memory (the host then touches none).
uint16_t PointerError(const Call& k, uint32_t len, bool write) {
  if (!k.d.Usable(uint16_t(k.c.es), write)) return kInvalidSelector;
  return k.d.Reaches(uint16_t(k.c.es), k.d.Offset(k.c.edi), len, write) ? kOk : kInvalidValue;
}

// 0300h-0302h: the structure at ES:(E)DI and CX words of the client's stack.
uint16_t SimulationError(const Call& k) {
  if (const uint16_t error = PointerError(k, sizeof(RealCall), true)) return error;
  Descriptor ss;
  const bool big = k.d.Lookup(uint16_t(k.c.ss), &ss) && ss.big();
  const uint32_t sp = big ? k.c.esp : k.c.esp & 0xFFFF;
  return k.d.Reaches(uint16_t(k.c.ss), sp, 2u * k.cx(), false) ? kOk : kInvalidValue;
}

uint16_t AllocateDescriptors(Call& k) {
  if (k.cx() == 0) return kInvalidValue;
  const uint16_t sel = k.d.Allocate(k.cx());
  if (sel == 0) return kDescriptorUnavailable;
  Call::Low(k.c.eax, sel);
  return kOk;
}

uint16_t FreeDescriptor(Call& k) { return k.d.Free(k.bx()) ? kOk : kInvalidSelector; }

uint16_t SegmentToDescriptor(Call& k) {
  const uint16_t sel = k.d.SegmentSelector(k.bx());
  if (sel == 0) return kDescriptorUnavailable;
  Call::Low(k.c.eax, sel);
  return kOk;
}

uint16_t SelectorIncrement(Call& k) {
  Call::Low(k.c.eax, 8);
  return kOk;
}

// The descriptors 0006h-000Ch change: the client's own, in the LDT.
bool Own(Call& k, Descriptor* d) { return k.d.InLdt(k.bx()) && k.d.Lookup(k.bx(), d); }

uint16_t GetBase(Call& k) {
  Descriptor d;
  if (!k.d.Lookup(k.bx(), &d)) return kInvalidSelector;
  Call::Low(k.c.ecx, uint16_t(d.base >> 16));
  Call::Low(k.c.edx, uint16_t(d.base));
  return kOk;
}

uint16_t SetBase(Call& k) {
  Descriptor d;
  if (!Own(k, &d)) return kInvalidSelector;
  d.base = uint32_t(k.cx()) << 16 | k.dx();
  k.d.Set(k.bx(), d);
  return kOk;
}

uint16_t SetLimit(Call& k) {
  Descriptor d;
  if (!Own(k, &d)) return kInvalidSelector;
  if (!d.SetLimit(uint32_t(k.cx()) << 16 | k.dx())) return kInvalidValue;
  k.d.Set(k.bx(), d);
  return kOk;
}

// An access byte the client may set: a present or absent code or data
// segment (not a system descriptor) of its own level, 0.
bool AccessAllowed(uint8_t access) { return (access & 0x10) && (access & 0x60) == 0; }

uint16_t SetAccess(Call& k) {
  Descriptor d;
  if (!Own(k, &d)) return kInvalidSelector;
  const uint8_t access = uint8_t(k.c.ecx), extended = uint8_t(k.c.ecx >> 8);
  if (!AccessAllowed(access) || (extended & 0x20)) return kInvalidValue;
  d.access = access;
  d.flags = uint8_t(extended >> 4);
  k.d.Set(k.bx(), d);
  return kOk;
}

uint16_t CreateAlias(Call& k) {
  Descriptor d;
  if (!k.d.Lookup(k.bx(), &d) || !d.code()) return kInvalidSelector;
  const uint16_t sel = k.d.Allocate(1);
  if (sel == 0) return kDescriptorUnavailable;
  d.access = kDataAccess;
  k.d.Set(sel, d);
  Call::Low(k.c.eax, sel);
  return kOk;
}

uint16_t GetDescriptor(Call& k) {
  Descriptor d;
  if (!k.d.Lookup(k.bx(), &d)) return kInvalidSelector;
  if (const uint16_t error = PointerError(k, 8, true)) return error;
  uint8_t bytes[8];
  k.d.Raw(k.bx(), bytes);
  if (!k.m.WriteLinear(k.d.Linear(k.c.es, k.d.Offset(k.c.edi)), bytes, 8)) return kInvalidValue;
  return kOk;
}

uint16_t SetDescriptor(Call& k) {
  Descriptor d;
  if (!Own(k, &d)) return kInvalidSelector;
  if (const uint16_t error = PointerError(k, 8, false)) return error;
  uint8_t bytes[8];
  k.m.ReadLinear(k.d.Linear(k.c.es, k.d.Offset(k.c.edi)), bytes, 8);
  if (!AccessAllowed(bytes[5])) return kInvalidValue;
  k.d.SetRaw(k.bx(), bytes);
  return kOk;
}

// DOS memory, through DOS's own 48h, 49h and 4Ah: a block and a selector
// for it.
uint16_t DosBlockLimit(uint16_t paragraphs) {
  const uint32_t bytes = uint32_t(paragraphs) * 16;
  return uint16_t(bytes == 0 ? 0 : bytes > 0x10000 ? 0xFFFF : bytes - 1);
}

uint16_t AllocateDos(Call& k) {
  hostdos::Regs r{};
  r.ax = 0x4800;
  r.bx = k.bx();
  k.dos.Call(r, k.mem);
  k.mem.Release();
  if (r.flags & hostdos::kCarryFlag) {
    Call::Low(k.c.ebx, r.bx);
    return r.ax;  // DOS's 7 or 8
  }
  const uint16_t sel = k.d.Allocate(1);
  if (sel == 0) {  // the block goes back
    hostdos::Regs f{};
    f.ax = 0x4900;
    f.es = r.ax;
    k.dos.Call(f, k.mem);
    k.mem.Release();
    return kDescriptorUnavailable;
  }
  k.d.Set(sel, {uint32_t(r.ax) * 16, DosBlockLimit(k.bx()), kDataAccess, 0});
  Call::Low(k.c.eax, r.ax);
  Call::Low(k.c.edx, sel);
  return kOk;
}

// 49h or 4Ah of the block that selector DX names (BX paragraphs for 4Ah):
// DOS's error, or 0 with *d its descriptor.
uint16_t DosBlock(Call& k, uint8_t service, Descriptor* d) {
  if (!k.d.InLdt(k.dx()) || !k.d.Lookup(k.dx(), d)) return kInvalidSelector;
  hostdos::Regs r{};
  r.ax = uint16_t(service << 8);
  r.bx = k.bx();
  r.es = uint16_t(d->base / 16);
  k.dos.Call(r, k.mem);
  k.mem.Release();
  if (!(r.flags & hostdos::kCarryFlag)) return kOk;
  Call::Low(k.c.ebx, r.bx);  // 4Ah: the largest it can have
  return r.ax;
}

uint16_t FreeDos(Call& k) {
  Descriptor d;
  const uint16_t error = DosBlock(k, 0x49, &d);
  if (error == kOk) k.d.Free(k.dx());
  return error;
}

uint16_t ResizeDos(Call& k) {
  Descriptor d;
  const uint16_t error = DosBlock(k, 0x4A, &d);
  if (error != kOk) return error;
  d.SetLimit(DosBlockLimit(k.bx()));
  k.d.Set(k.dx(), d);
  return kOk;
}

uint16_t GetRealVector(Call& k) {
  Call::Low(k.c.ecx, k.m.Word(0, uint16_t(4 * k.bl() + 2)));
  Call::Low(k.c.edx, k.m.Word(0, uint16_t(4 * k.bl())));
  return kOk;
}

uint16_t SetRealVector(Call& k) {
  k.m.SetWord(0, uint16_t(4 * k.bl()), k.dx());
  k.m.SetWord(0, uint16_t(4 * k.bl() + 2), k.cx());
  return kOk;
}

// The host's own handler of exception or interrupt n: its stub.
Dpmi::FarPtr32 DefaultHandler(const Dpmi& d, uint8_t n) {
  return {d.HostCode(), uint32_t(kPmStubs + 4 * n)};
}

void PutFar(Call& k, const Dpmi::FarPtr32& p) {
  Call::Low(k.c.ecx, p.sel);
  if (k.d.bits32)
    k.c.edx = p.off;
  else
    Call::Low(k.c.edx, uint16_t(p.off));
}

uint16_t GetException(Call& k) {
  if (k.bl() >= 32) return kInvalidValue;
  PutFar(k, k.d.exception_set[k.bl()] ? k.d.exceptions[k.bl()] : DefaultHandler(k.d, k.bl()));
  return kOk;
}

Dpmi::FarPtr32 TakeFar(Call& k) { return {k.cx(), k.d.Offset(k.c.edx)}; }

bool IsDefault(Call& k, const Dpmi::FarPtr32& p) {
  const Dpmi::FarPtr32 dflt = DefaultHandler(k.d, k.bl());
  return p.sel == dflt.sel && p.off == dflt.off;
}

// A handler of exception or interrupt BL into its table: a code selector's,
// or the host's own (the entry then counts as not set).
uint16_t SetHandler(Call& k, Dpmi::FarPtr32* table, bool* set) {
  Descriptor d;
  const Dpmi::FarPtr32 p = TakeFar(k);
  if (!IsDefault(k, p) && (!k.d.Lookup(p.sel, &d) || !d.code())) return kInvalidSelector;
  table[k.bl()] = p;
  set[k.bl()] = !IsDefault(k, p);
  return kOk;
}

uint16_t SetException(Call& k) {
  if (k.bl() >= 32) return kInvalidValue;
  return SetHandler(k, k.d.exceptions, k.d.exception_set);
}

uint16_t GetVector(Call& k) {
  PutFar(k, k.d.vector_set[k.bl()] ? k.d.vectors[k.bl()] : DefaultHandler(k.d, k.bl()));
  return kOk;
}

uint16_t SetVector(Call& k) { return SetHandler(k, k.d.vectors, k.d.vector_set); }

// Real-mode callbacks: a slot's real-mode address for a procedure and the
// structure it gets.
uint16_t AllocateCallback(Call& k) {
  if (const uint16_t error = PointerError(k, sizeof(RealCall), true)) return error;
  for (int i = 0; i < kCallbackCount; ++i) {
    Dpmi::Callback& cb = k.d.callbacks[i];
    if (cb.used) continue;
    cb = {true, {uint16_t(k.c.ds), k.d.Offset(k.c.esi)}, {uint16_t(k.c.es), k.d.Offset(k.c.edi)}};
    Call::Low(k.c.ecx, kDpmiSeg);
    Call::Low(k.c.edx, uint16_t(kCallbacks + 4 * i));
    return kOk;
  }
  return kCallbackUnavailable;
}

uint16_t FreeCallback(Call& k) {
  const int i = (k.dx() - kCallbacks) / 4;
  if (k.cx() != kDpmiSeg || k.dx() < kCallbacks || (k.dx() - kCallbacks) % 4 != 0 ||
      i >= kCallbackCount || !k.d.callbacks[i].used)
    return kInvalidCallback;
  k.d.callbacks[i].used = false;
  return kOk;
}

// 0305h: no state to save (AX = 0 bytes), its routines a RETF each; 0306h:
// the raw switches.
uint16_t StateAddresses(Call& k) {
  Call::Low(k.c.eax, 0);
  Call::Low(k.c.ebx, kDpmiSeg);
  Call::Low(k.c.ecx, kHostRetf);
  Call::Low(k.c.esi, k.d.HostCode());
  k.c.edi = k.d.bits32 ? kHostRetf : (k.c.edi & 0xFFFF0000u) | kHostRetf;
  return kOk;
}

uint16_t RawSwitchAddresses(Call& k) {
  Call::Low(k.c.ebx, kDpmiSeg);
  Call::Low(k.c.ecx, kRawToProtected);
  Call::Low(k.c.esi, kHostCode16);
  k.c.edi = k.d.bits32 ? kRawToReal : (k.c.edi & 0xFFFF0000u) | kRawToReal;
  return kOk;
}

// Memory blocks above the HMA (the allocator XMS shares): 0500h's figures,
// 0501h-0503h's blocks (BX:CX sizes and addresses, SI:DI handles: the
// allocator's ids).
uint16_t MemoryInformation(Call& k) {
  constexpr uint32_t kPage = 0x1000, kUnknown = 0xFFFFFFFF;
  const ExtendedMemory& m = k.d.blocks;
  const uint32_t pages = (m.end() - m.begin()) / kPage, free = m.TotalFree() / kPage;
  const uint32_t largest = m.LargestFree();
  // Largest block; largest unlocked and locked allocation, linear space,
  // unlocked pages, free pages, physical pages, free linear space (pages);
  // no paging file; the rest reserved.
  const uint32_t info[12] = {largest, largest / kPage, largest / kPage, pages, pages,
                             free, pages, free, 0, kUnknown, kUnknown, kUnknown};
  if (const uint16_t error = PointerError(k, sizeof info, true)) return error;
  if (!k.m.WriteLinear(k.d.Linear(k.c.es, k.d.Offset(k.c.edi)), info, sizeof info))
    return kInvalidValue;
  return kOk;
}

void PutBlock(Call& k, uint32_t id) {
  const uint32_t base = k.d.blocks.Find(id)->base;
  Call::Low(k.c.ebx, uint16_t(base >> 16));
  Call::Low(k.c.ecx, uint16_t(base));
  Call::Low(k.c.esi, uint16_t(id >> 16));
  Call::Low(k.c.edi, uint16_t(id));
}

uint32_t SizeArgument(const Call& k) { return uint32_t(k.bx()) << 16 | k.cx(); }
uint32_t HandleArgument(const Call& k) {
  return uint32_t(uint16_t(k.c.esi)) << 16 | uint16_t(k.c.edi);
}

uint16_t AllocateMemory(Call& k) {
  if (SizeArgument(k) == 0) return kInvalidValue;
  const uint32_t id = k.d.blocks.Allocate(SizeArgument(k));
  if (id == 0) return kPhysicalUnavailable;
  k.d.block_ids.insert(id);
  PutBlock(k, id);
  return kOk;
}

uint16_t FreeMemory(Call& k) {
  const uint32_t id = HandleArgument(k);
  if (k.d.block_ids.erase(id) == 0) return kInvalidHandle;
  k.d.blocks.Free(id);
  return kOk;
}

uint16_t ResizeMemory(Call& k) {
  const uint32_t id = HandleArgument(k);
  if (k.d.block_ids.count(id) == 0) return kInvalidHandle;
  if (SizeArgument(k) == 0) return kInvalidValue;
  if (k.d.blocks.Resize(id, SizeArgument(k), true) != ExtendedMemory::Resized::kDone)
    return kPhysicalUnavailable;
  PutBlock(k, id);
  return kOk;
}

uint16_t Version(Call& k) {
  Call::Low(k.c.eax, kDpmiVersion);
  Call::Low(k.c.ebx, 0x0001);  // a 32-bit host, no virtual memory, no reflection to V86
  k.c.ecx = (k.c.ecx & ~0xFFu) | kDpmiProcessor;
  Call::Low(k.c.edx, 0x0870);  // the PIC's bases
  return kOk;
}

uint16_t Succeed(Call&) { return kOk; }  // nothing is paged: lock, unlock

// The virtual interrupt flag: IF itself (no hardware interrupt comes here).
uint16_t InterruptFlag(Call& k) {
  const uint8_t function = uint8_t(k.c.eax);
  const bool was = k.c.eflags & kInterrupt;
  if (function == 0) k.c.eflags &= ~uint32_t(kInterrupt);
  if (function == 1) k.c.eflags |= kInterrupt;
  k.c.eax = (k.c.eax & ~0xFFu) | (was ? 1 : 0);
  return kOk;
}

struct Function {
  uint16_t ax;
  uint16_t (*call)(Call& k);
};
constexpr Function kFunctions[] = {
    {0x0000, AllocateDescriptors}, {0x0001, FreeDescriptor}, {0x0002, SegmentToDescriptor},
    {0x0003, SelectorIncrement},   {0x0006, GetBase},        {0x0007, SetBase},
    {0x0008, SetLimit},            {0x0009, SetAccess},      {0x000A, CreateAlias},
    {0x000B, GetDescriptor},       {0x000C, SetDescriptor},  {0x0100, AllocateDos},
    {0x0101, FreeDos},             {0x0102, ResizeDos},      {0x0200, GetRealVector},
    {0x0201, SetRealVector},       {0x0202, GetException},   {0x0203, SetException},
    {0x0204, GetVector},           {0x0205, SetVector},      {0x0303, AllocateCallback},
    {0x0304, FreeCallback},        {0x0305, StateAddresses}, {0x0306, RawSwitchAddresses},
    {0x0400, Version},             {0x0500, MemoryInformation}, {0x0501, AllocateMemory},
    {0x0502, FreeMemory},          {0x0503, ResizeMemory},
    {0x0600, Succeed},             {0x0601, Succeed},        {0x0900, InterruptFlag},
    {0x0901, InterruptFlag},       {0x0902, InterruptFlag},
};

}  // namespace

void Session::ProtectedDpmi(Machine::Cpu& c, bool at_stub) {
  const uint16_t ax = uint16_t(c.eax);
  Call k{dpmi_, machine_, dos_, memory_, c};
  const bool simulation = ax >= 0x0300 && ax <= 0x0302 && !at_stub;
  uint16_t error = simulation ? SimulationError(k) : kUnsupported;
  if (simulation && error == kOk) {
    SimulateReal(c);  // the answer comes when real mode returns
    return;
  }
  for (const Function& f : kFunctions)
    if (f.ax == ax && !simulation) error = f.call(k);
  if (error == kUnsupported && not_provided_.insert((0x31 + 1) << 20 | ax).second)
    std::fprintf(Messages(), "dosrun: %s: INT 31h function %04Xh (DPMI) is not provided\n",
                 program_.c_str(), ax);
  if (error != kOk) Call::Low(c.eax, error);
  FinishProtected(c, error != kOk ? hostdos::kCarryFlag : 0, at_stub);
}

}  // namespace dosrun
