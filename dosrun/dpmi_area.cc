// The DPMI host's area (dpmi.h): its routines of guest code, its host calls,
// the GDT, IDT and protected-mode stubs, and the LDT it hands out.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dpmi.h"
#include "hostdos/words.h"

namespace dosrun {

using namespace dpmi_area;

namespace {

// Guest code written at a routine's fixed offset; a routine that outgrew
// its room ends dosrun at once (every run builds the area).
class Emitter {
 public:
  Emitter(uint8_t* area, uint16_t at, uint16_t end) : area_(area), at_(at), end_(end) {}
  ~Emitter() {
    if (at_ > end_) std::abort();  // the offsets in dpmi.h leave it too little room
  }
  Emitter& Bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) area_[at_++] = b;
    return *this;
  }
  Emitter& Word(uint16_t w) { return Bytes({uint8_t(w), uint8_t(w >> 8)}); }

 private:
  uint8_t* area_;
  uint16_t at_, end_;
};

// CS-relative operands: the routines read the host's data through CS, the
// one segment register that is the host's while they run.
constexpr uint8_t kCs = 0x2E, kOperand32 = 0x66;
constexpr uint8_t kModDs = 0x1E, kModEs = 0x06, kModFs = 0x26, kModGs = 0x2E, kModSs = 0x16;

void LoadSegment(Emitter& e, uint8_t modrm, uint16_t from) {  // MOV sreg, CS:[from]
  e.Bytes({kCs, 0x8E, modrm}).Word(from);
}

void BuildRoutines(uint8_t* a) {
  {
    Emitter e(a, kToProtected, kLoadSegments);
    e.Bytes({kOperand32, kCs, 0x0F, 0x01, 0x16}).Word(kGdtr);  // LGDT
    e.Bytes({kOperand32, kCs, 0x0F, 0x01, 0x1E}).Word(kIdtr);  // LIDT
    e.Bytes({0x0F, 0x22, 0xC0});                               // MOV CR0, EAX
    e.Bytes({0xEA}).Word(kLoadSegments).Word(kHostCode16);     // JMP FAR
  }
  {
    Emitter e(a, kLoadSegments, kToReal);
    e.Bytes({kCs, 0x0F, 0x00, 0x16}).Word(kLdtSelector);  // LLDT
    e.Bytes({kOperand32, kCs, 0x0F, 0xB2, 0x26}).Word(kBlock + offsetof(Block, esp));  // LSS ESP
    LoadSegment(e, kModDs, kBlock + offsetof(Block, ds));
    LoadSegment(e, kModEs, kBlock + offsetof(Block, es));
    LoadSegment(e, kModFs, kBlock + offsetof(Block, fs));
    LoadSegment(e, kModGs, kBlock + offsetof(Block, gs));
    e.Bytes({kOperand32, kCs, 0xA1}).Word(kBlock + offsetof(Block, eax));  // MOV EAX
    e.Bytes({kOperand32, kCs, 0xFF, 0x2E}).Word(kBlock + offsetof(Block, eip));  // JMP FAR m16:32
  }
  {
    Emitter e(a, kToReal, kRoutinesEnd);
    // Real mode keeps the caches that the last protected-mode loads left:
    // 64 KiB, 16-bit, before PE goes.
    for (uint8_t modrm : {kModDs, kModEs, kModFs, kModGs, kModSs})
      LoadSegment(e, modrm, kData16Selector);
    e.Bytes({kOperand32, kCs, 0x0F, 0x01, 0x1E}).Word(kRealIdtr);  // LIDT
    e.Bytes({0x0F, 0x22, 0xC0});                                   // MOV CR0, EAX
    e.Bytes({0xEA}).Word(kInReal).Word(kDpmiSeg);                  // JMP FAR
  }
  for (uint16_t at : {kEntry, kInReal, kRealReturn, kExceptionReturn, kRawToProtected, kRawToReal,
                      kCallbackReturn, kClientCriticalReturn, kClientBreakReturn}) {
    a[at] = 0xCD;
    a[at + 1] = kHostInt;
  }
  a[kHostRetf] = 0xCB;  // RETF
  for (int i = 0; i < kCallbackCount; ++i) {
    a[kCallbacks + 4 * i] = 0xCD;
    a[kCallbacks + 4 * i + 1] = kHostInt;
  }
  for (int n = 0; n < 256; ++n) {
    uint8_t* stub = a + kPmStubs + 4 * n;
    stub[0] = 0xCD;  // INT n
    stub[1] = uint8_t(n);
    stub[2] = 0xCF;  // IRET (IRETD in kHostCode32)
    stub[3] = 0x90;
  }
}

void PseudoDescriptor(uint8_t* at, uint16_t limit, uint32_t base) {
  hostdos::StoreWord(at, limit);
  hostdos::StoreWord(at + 2, uint16_t(base));
  hostdos::StoreWord(at + 4, uint16_t(base >> 16));
}

}  // namespace

bool Descriptor::SetLimit(uint32_t bytes) {
  if (bytes <= 0xFFFFF) {
    raw_limit = bytes;
    flags &= uint8_t(~kGranular);
    return true;
  }
  if ((bytes & 0xFFF) != 0xFFF) return false;
  raw_limit = bytes >> 12;
  flags |= kGranular;
  return true;
}

void PackDescriptor(const Descriptor& d, uint8_t out[8]) {
  hostdos::StoreWord(out, uint16_t(d.raw_limit));
  hostdos::StoreWord(out + 2, uint16_t(d.base));
  out[4] = uint8_t(d.base >> 16);
  out[5] = d.access;
  out[6] = uint8_t((d.flags & 0xF) << 4 | (d.raw_limit >> 16 & 0xF));
  out[7] = uint8_t(d.base >> 24);
}

Descriptor UnpackDescriptor(const uint8_t in[8]) {
  Descriptor d;
  d.raw_limit = hostdos::LoadWord(in) | uint32_t(in[6] & 0xF) << 16;
  d.base = hostdos::LoadWord(in + 2) | uint32_t(in[4]) << 16 | uint32_t(in[7]) << 24;
  d.access = in[5];
  d.flags = uint8_t(in[6] >> 4);
  return d;
}

void BuildDpmiArea(Machine& machine) {
  uint8_t* a = machine.memory() + kDpmiBase;
  BuildRoutines(a);
  PseudoDescriptor(a + kGdtr, kGdtEntries * 8 - 1, kDpmiBase + kGdt);
  PseudoDescriptor(a + kIdtr, 256 * 8 - 1, kDpmiBase + kIdt);
  PseudoDescriptor(a + kRealIdtr, 0x3FF, 0);
  hostdos::StoreWord(a + kLdtSelector, kLdtSel);
  hostdos::StoreWord(a + kData16Selector, kHostData16);
  Descriptor host{kDpmiBase, 0xFFFF, kCodeAccess, 0};
  PackDescriptor(host, a + kGdt + kHostCode16);
  host.access = kDataAccess;
  PackDescriptor(host, a + kGdt + kHostData16);
  host.access = kCodeAccess;
  host.flags = Descriptor::kBig;
  PackDescriptor(host, a + kGdt + kHostCode32);
  PackDescriptor({kDpmiBase + kLdt, kLdtEntries * 8 - 1, 0x82, 0}, a + kGdt + kLdtSel);
  // Interrupt gates to the stubs: the engine never delivers through them
  // (the interrupt hook takes every INT), but the table is a real one.
  for (int n = 0; n < 256; ++n) {
    uint8_t* gate = a + kIdt + 8 * n;
    hostdos::StoreWord(gate, uint16_t(kPmStubs + 4 * n));
    hostdos::StoreWord(gate + 2, kHostCode32);
    gate[4] = 0;
    gate[5] = 0x8E;  // present 32-bit interrupt gate
    hostdos::StoreWord(gate + 6, 0);
  }
}

// Selectors: index << 3 | table indicator (4: the LDT) | RPL (0: the
// client runs at level 0, as the host does).
constexpr uint16_t kTableLdt = 4;

uint8_t* Dpmi::Entry(uint16_t selector) const {
  const int index = selector >> 3;
  uint8_t* a = machine_.memory() + kDpmiBase;
  if (selector & kTableLdt) {
    if (index >= kLdtEntries || !used_[index]) return nullptr;
    return a + kLdt + 8 * index;
  }
  if (index == 0 || index >= kGdtEntries) return nullptr;
  return a + kGdt + 8 * index;
}

bool Dpmi::Lookup(uint16_t selector, Descriptor* d) const {
  const uint8_t* e = Entry(selector);
  if (!e) return false;
  *d = UnpackDescriptor(e);
  return true;
}

bool Dpmi::InLdt(uint16_t selector) const {
  return (selector & kTableLdt) && Entry(selector) != nullptr;
}

uint16_t Dpmi::Allocate(int count) {
  // Slot 0 stays free: no selector is 0004h.
  for (int first = 1; count > 0 && first + count <= kLdtEntries; ++first) {
    int n = 0;
    while (n < count && !used_[first + n]) ++n;
    if (n < count) {
      first += n;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      used_[first + i] = true;
      segment_of_[first + i] = 0;
      Set(uint16_t((first + i) << 3 | kTableLdt), {0, 0, kDataAccess, 0});
    }
    return uint16_t(first << 3 | kTableLdt);
  }
  return 0;
}

bool Dpmi::Free(uint16_t selector) {
  if (!InLdt(selector) || segment_of_[selector >> 3]) return false;  // 0002h's are kept
  const int index = selector >> 3;
  std::memset(Entry(selector), 0, 8);
  used_[index] = false;
  return true;
}

void Dpmi::Set(uint16_t selector, const Descriptor& d) {
  uint8_t bytes[8];
  Descriptor with = d;
  if (with.access & 0x10) with.access |= 0x01;  // accessed: the CPU never writes the table
  PackDescriptor(with, bytes);
  SetRaw(selector, bytes);
}

void Dpmi::Raw(uint16_t selector, uint8_t out[8]) const {
  if (const uint8_t* e = Entry(selector)) std::memcpy(out, e, 8);
}

void Dpmi::SetRaw(uint16_t selector, const uint8_t in[8]) {
  uint8_t* e = Entry(selector);
  if (!e) return;
  std::memcpy(e, in, 8);
  if (e[5] & 0x10) e[5] |= 0x01;
}

uint16_t Dpmi::SegmentSelector(uint16_t segment) {
  for (int i = 1; i < kLdtEntries; ++i)
    if (used_[i] && segment_of_[i] == uint32_t(segment) + 1) return uint16_t(i << 3 | kTableLdt);
  const uint16_t sel = Allocate(1);
  if (sel == 0) return 0;
  Set(sel, {uint32_t(segment) * 16, 0xFFFF, kDataAccess, 0});
  segment_of_[sel >> 3] = uint32_t(segment) + 1;
  return sel;
}

void Dpmi::Reset() {
  std::memset(machine_.memory() + kDpmiBase + kLdt, 0, kLdtEntries * 8);
  std::memset(used_, 0, sizeof used_);
  std::memset(segment_of_, 0, sizeof segment_of_);
  active = protected_mode = bits32 = false;
  calls.clear();
  callback_stacks.clear();
  std::memset(callbacks, 0, sizeof callbacks);
  real_stack_top = kRealStackTop;
  for (uint32_t id : block_ids) blocks.Free(id);
  block_ids.clear();
  std::memset(exception_set, 0, sizeof exception_set);
  std::memset(vector_set, 0, sizeof vector_set);
}

uint32_t Dpmi::Linear(uint16_t selector, uint32_t offset) const {
  Descriptor d;
  if (!Lookup(selector, &d)) return offset;
  return d.base + offset;
}

bool Dpmi::Usable(uint16_t selector, bool write) const {
  Descriptor d;
  if (!Lookup(selector, &d) || !d.present() || !(d.access & 0x10)) return false;
  const bool readable_or_writable = d.access & 0x02;
  return write ? !d.code() && readable_or_writable : !d.code() || readable_or_writable;
}

uint32_t Dpmi::Room(uint16_t selector, uint32_t offset, uint32_t want, bool write) const {
  Descriptor d;
  if (!Usable(selector, write) || !Lookup(selector, &d)) return 0;
  const bool expand_down = !d.code() && (d.access & 0x04);
  uint64_t first = 0, last = d.limit();  // the offsets the segment holds
  if (expand_down) {
    first = uint64_t(d.limit()) + 1;
    last = d.big() ? 0xFFFFFFFFu : 0xFFFFu;
  }
  if (offset < first || offset > last) return 0;
  uint64_t room = last - offset + 1;
  if (room > want) room = want;
  // Guest memory: no wrap past 4 GiB, nothing past the end of RAM, and for
  // a write every byte RAM (the hole below 1 MiB is not).
  const uint64_t linear = uint64_t(d.base) + offset;
  if (linear >= machine_.ram_end()) return 0;
  if (linear + room > machine_.ram_end()) room = machine_.ram_end() - linear;
  if (write && linear < kRamEnd && linear + room > kRamEnd) room = kRamEnd - linear;
  if (write && !machine_.IsRam(uint32_t(linear))) return 0;
  return uint32_t(room);
}

uint32_t Dpmi::PushFrame(const Machine::Cpu& c, uint32_t eip, uint16_t cs) {
  const int w = bits32 ? 4 : 2;
  Descriptor ss;
  const bool big = Lookup(c.ss, &ss) && ss.big();
  const uint32_t sp = big ? c.esp - 3u * w : (c.esp & 0xFFFF0000u) | uint16_t(c.esp - 3 * w);
  const uint32_t at = ss.base + (big ? sp : sp & 0xFFFF);
  machine_.SetLinearValue(at, w, eip);
  machine_.SetLinearValue(at + w, w, cs);
  machine_.SetLinearValue(at + 2 * w, w, c.eflags);
  return sp;
}

}  // namespace dosrun
