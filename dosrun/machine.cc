#include "machine.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <utility>

#include "crash.h"
#include "exit_codes.h"
#include "layout.h"
#include "messages.h"
#include "unicorn_store_path.h"

namespace dosrun {

namespace {

void WriteHigh(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

// unicorn 2.0 ends the process with exit(1) when it cannot allocate its
// translation buffer (about 1 GiB of address space); a limit such as
// ulimit -v brings that about. Such an exit while the engine starts becomes
// a fault with a message of dosrun's own.
volatile bool g_starting = false;

void ExitWhileStarting() {
  if (!g_starting) return;
  rlimit as;
  char cause[96] = "not enough memory";
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    std::snprintf(cause, sizeof cause, "an address-space limit (ulimit -v) of %llu KiB",
                  static_cast<unsigned long long>(as.rlim_cur / 1024));
  std::fprintf(Messages(),
               "dosrun: %s: the CPU emulator cannot start: its translation buffer needs about "
               "1 GiB of address space, and there is %s\n",
               ProgramName(), cause);
  _exit(exit_code::kFault);
}

}  // namespace

// A0000h-FFFFFh but the DPMI host's pages is MMIO: reads come from Byte(),
// writes vanish. `kBase` is where the mapping starts.
template <uint32_t kBase>
uint64_t Machine::ReadHigh(uc_engine*, uint64_t offset, unsigned size, void* data) {
  Machine* machine = static_cast<Machine*>(data);
  if (machine->rom_missing_ && kBase + offset + size > kRomStart) {
    machine->rom_missing_ = false;
    std::fprintf(Messages(), "dosrun: %s: no ROM window on this host; FE000h-FFFFFh read as FFh\n",
                 ProgramName());
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i)
    value |= uint64_t(machine->Byte(uint32_t(kBase + offset + i))) << (8 * i);
  return value;
}

// The one machine of the process ends with it: the kernel takes back the
// engine's memory at the exit at once, where uc_close would free it piece
// by piece (a tenth of a short run's instructions). The pointer stays
// where a leak checker sees it.
uc_engine* g_engine_at_exit = nullptr;

Machine::~Machine() { g_engine_at_exit = uc_; }

bool Machine::Init(uint32_t mib, std::string* error) {
  // Pages the kernel zeroes when first touched: a program that uses 20 KiB
  // of its 640 costs 20 KiB, and nothing is cleared by hand; memory that
  // no one touches is never reserved either.
  const size_t size = size_t(mib) << 20;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    *error = "cannot map the guest's memory (" + std::to_string(mib) + " MiB): " +
             std::strerror(errno);
    return false;
  }
  memory_ = static_cast<uint8_t*>(memory);
  ram_end_ = uint32_t(size);
  // Only the ROM window is kept above RAM; Byte() answers FFh for the
  // empty area without 376 KiB of pages to fill.
  std::memset(memory_ + kRomStart, 0xFF, kRomSize);
  // Unicorn asks for huge pages for its code buffer (madvise): that would
  // be 2 MiB resident for the few KiB of code a run translates.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  return true;
}

bool Machine::StartEngine(std::string* error) {
  // The engine sets itself up at its first mapping, not in uc_open.
  static bool registered = false;
  if (!registered) registered = std::atexit(ExitWhileStarting) == 0;
  g_starting = true;
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &uc_);
  if (err == UC_ERR_OK)
    err = uc_mem_map_ptr(uc_, 0, kRamEnd, UC_PROT_ALL, memory_);
  // The DPMI host's pages: read and run by the program, written by the
  // host only (its tables, whose accessed bits are set in advance).
  constexpr uint32_t kDpmiEnd = kDpmiBase + kDpmiSize;
  if (err == UC_ERR_OK)
    err = uc_mmio_map(uc_, kRamEnd, kDpmiBase - kRamEnd, ReadHigh<kRamEnd>, this, WriteHigh,
                      nullptr);
  if (err == UC_ERR_OK)
    err = uc_mem_map_ptr(uc_, kDpmiBase, kDpmiSize, UC_PROT_READ | UC_PROT_EXEC,
                         memory_ + kDpmiBase);
  if (err == UC_ERR_OK)
    err = uc_mmio_map(uc_, kDpmiEnd, kMemorySize - kDpmiEnd, ReadHigh<kDpmiEnd>, this,
                      WriteHigh, nullptr);
  if (err == UC_ERR_OK && ram_end_ > kExtendedStart)
    err = uc_mem_map_ptr(uc_, kExtendedStart, ram_end_ - kExtendedStart, UC_PROT_ALL,
                         memory_ + kExtendedStart);
  NoteGuestMemory(memory_, ram_end_);
  g_starting = false;
  if (err != UC_ERR_OK) {
    *error = std::string("the CPU emulator cannot start: ") + uc_strerror(err);
    return false;
  }
  FindLiveState();
  return true;
}

bool Machine::Check(uc_err err, const char* call) {
  if (err == UC_ERR_OK) return true;
  if (!failed_) {
    failed_ = true;
    std::fprintf(Messages(), "dosrun: %s: the CPU emulator failed: %s: %s\n", ProgramName(),
                 call, uc_strerror(err));
    if (uc_) uc_emu_stop(uc_);  // the one left unchecked: the failure is told
  }
  return false;
}

// The one place that knows how unicorn's 16-bit mode takes a start: its
// uc_emu_start sets EIP to the linear `begin` less CS × 16 (the selector's
// value, whatever base the segment has), so the start to give is CS × 16 +
// EIP in real and protected mode alike; the CPU then goes on at CS:EIP
// with the base CS was loaded with (in protected mode, its descriptor's).
uc_err Machine::Resume(uint64_t until) {
  const uint64_t begin = uint64_t(Reg(UC_X86_REG_CS)) * 16 + Eip();
  return uc_emu_start(uc_, begin, until, 0, 0);  // its outcome is the caller's to tell
}

void Machine::Stop() { Check(uc_emu_stop(uc_), "uc_emu_stop"); }

void Machine::AddHook(int type, void* callback, void* data, uint64_t begin, uint64_t end) {
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, type, callback, data, begin, end), "uc_hook_add");
}

void Machine::DropCode(uint64_t begin, uint64_t end) {
  Check(uc_ctl_remove_cache(uc_, begin, end), "uc_ctl_remove_cache");
}

void Machine::SetCr0(uint32_t cr0) {
  uint64_t value = cr0;  // the register's width in the engine
  Check(uc_reg_write(uc_, UC_X86_REG_CR0, &value), "uc_reg_write");
}

void Machine::SetRom(const uint8_t* bytes) {
  std::memcpy(&memory_[kRomStart], bytes, kRomSize);
}

namespace {

// The registers HeldRegs holds, in the order they are written back (CS
// before EIP, as a far jump loads them), each whole: a 16-bit register is
// the low half of its slot.
constexpr uc_x86_reg kHeld[] = {
    UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_DS, UC_X86_REG_ES,
    UC_X86_REG_SS, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_EIP};

// SetReg of a 16-bit register outside a HeldRegs: the engine's 16-bit names
// keep the upper half, as the CPU's 16-bit moves, for all but SP and IP,
// which go by their 32-bit names (ESP's and EIP's upper half zero, as a
// real-mode stack and jump load them).
constexpr bool ClearsUpperHalf(uc_x86_reg reg) {
  return reg == UC_X86_REG_SP || reg == UC_X86_REG_IP;
}
constexpr uc_x86_reg Whole(uc_x86_reg reg) {
  return reg == UC_X86_REG_SP ? UC_X86_REG_ESP : reg == UC_X86_REG_IP ? UC_X86_REG_EIP : reg;
}

}  // namespace

constexpr bool SlotsMatch() {
  for (size_t i = 0; i < std::size(kHeld); ++i)
    if (Machine::HeldSlot(kHeld[i]) != int(i)) return false;
  return Machine::HeldSlot(UC_X86_REG_SP) == Machine::HeldSlot(UC_X86_REG_ESP) &&
         Machine::HeldSlot(UC_X86_REG_IP) == Machine::HeldSlot(UC_X86_REG_EIP) &&
         Machine::HeldSlot(UC_X86_REG_AX) == Machine::HeldSlot(UC_X86_REG_EAX);
}
static_assert(SlotsMatch(), "HeldSlot gives each held register its place in kHeld");

namespace {

// Where the live CPU state keeps each held register, as configure measured
// it (live_regs.cmake, regs_probe.cc): the handle's CPU pointer, its state
// pointer, the state's size, then the offsets of kHeld's registers in its
// order, EFLAGS left out, and CR0's. EFLAGS is not read there: the engine
// keeps the arithmetic flags as the last operation's operands and works
// them out when asked.
#ifdef LIVE_REGS_AT
constexpr size_t kLive[] = {LIVE_REGS_AT};
#else
constexpr size_t kLive[] = {0, 0, 0};
#endif
constexpr size_t kLiveRegs = std::size(kLive) - 3;  // CR0 among them
constexpr int kFlagsSlot = 11;
static_assert(kLiveRegs == 0 || kLiveRegs == std::size(kHeld),
              "the probe gives every held register but EFLAGS, and CR0");
constexpr size_t kLiveCr0 = kLive[std::size(kLive) - 1];
static_assert(std::size(kHeld) > kFlagsSlot && kHeld[kFlagsSlot] == UC_X86_REG_EFLAGS);

// The offset in the live state of held slot `slot` (not EFLAGS's).
constexpr size_t LiveAt(int slot) { return kLive[3 + slot - (slot > kFlagsSlot)]; }

// The general registers (and ESP), written there by a plain store into the
// low half of the engine's 64-bit word (16- and 32-bit code never sets the
// upper half): the engine's own write does no more. EIP's and the segment
// registers' go through the engine, which stops the block or loads the
// descriptor.
constexpr bool StoredLive(int slot) { return slot < 8; }

// Segment registers are 16 bits: the low half of the state's word (the
// probe found each as a word of its own).
constexpr bool Narrow(int slot) { return slot >= 8 && slot != 13; }

}  // namespace

// The engine's live CPU state, kept only when it is byte for byte the
// context the engine saves. libunicorn.a is linked in, the library the
// probe measured; a state not found where it was leaves the engine calls.
void Machine::FindLiveState() {
  if (kLiveRegs == 0) return;
  uc_context* context = nullptr;
  if (uc_context_alloc(uc_, &context) != UC_ERR_OK) return;
  const size_t size = uc_context_size(uc_);
  if (size > kLive[2] && uc_context_save(uc_, context) == UC_ERR_OK) {
    uint8_t* cpu;
    uint8_t* state;
    std::memcpy(&cpu, reinterpret_cast<uint8_t*>(uc_) + kLive[0], sizeof cpu);
    std::memcpy(&state, cpu + kLive[1], sizeof state);
    const uint8_t* saved = reinterpret_cast<const uint8_t*>(context) + (size - kLive[2]);
    if (std::memcmp(state, saved, kLive[2]) == 0) live_ = state;
  }
  uc_context_free(context);
}

void Machine::HoldRegs() {
  static_assert(std::size(kHeld) == kHeldRegs);
  int ids[kHeldRegs + 1];
  void* values[kHeldRegs + 1];
  int n = 0;
  for (int i = 0; i < kHeldRegs; ++i) {
    held_[i] = 0;  // a segment register fills the low half only
    if (live_ && i != kFlagsSlot) {
      uint32_t word;  // a selector: the low half of a word of its own
      std::memcpy(&word, live_ + LiveAt(i), sizeof word);
      held_[i] = Narrow(i) ? word & 0xFFFF : word;
      continue;
    }
    ids[n] = kHeld[i];
    values[n++] = &held_[i];
  }
  held_cr0_ = 0;
  if (live_) {
    std::memcpy(&held_cr0_, live_ + kLiveCr0, 4);  // PE is in the low half
  } else {
    ids[n] = UC_X86_REG_CR0;  // read in the engine's width
    values[n++] = &held_cr0_;
  }
  Check(uc_reg_read_batch(uc_, ids, values, n), "uc_reg_read_batch");
  held_changed_ = 0;
  holding_ = true;
}

void Machine::ReleaseRegs() {
  holding_ = false;
  int ids[kHeldRegs];
  void* values[kHeldRegs];
  int n = 0;
  for (int i = 0; i < kHeldRegs; ++i) {
    if (!(held_changed_ >> i & 1)) continue;
    if (live_ && StoredLive(i)) {
      std::memcpy(live_ + LiveAt(i), &held_[i], 4);
      continue;
    }
    ids[n] = kHeld[i];
    values[n++] = &held_[i];
  }
  if (n > 0) Check(uc_reg_write_batch(uc_, ids, values, n), "uc_reg_write_batch");
}

// Not EngineReg32's: the engine stores a 16-bit register's two bytes, and
// a load of four from there waits for the store (a block hook asks CS for
// each block).
uint16_t Machine::EngineReg(uc_x86_reg reg) {
  uint16_t value[2] = {};
  Check(uc_reg_read(uc_, reg, value), "uc_reg_read");
  return value[0];
}

uint32_t Machine::EngineReg32(uc_x86_reg reg) {
  uint32_t value = 0;
  Check(uc_reg_read(uc_, reg, &value), "uc_reg_read");
  return value;
}

void Machine::SetEngineReg(uc_x86_reg reg, uint16_t value) {
  uint32_t wide = value;  // SP, IP: the upper half zero
  Check(uc_reg_write(uc_, ClearsUpperHalf(reg) ? Whole(reg) : reg, &wide), "uc_reg_write");
}

void Machine::SetEngineReg32(uc_x86_reg reg, uint32_t value) {
  Check(uc_reg_write(uc_, reg, &value), "uc_reg_write");
}

bool Machine::ProtectedMode() {
  uint64_t cr0 = held_cr0_;
  if (!holding_) Check(uc_reg_read(uc_, UC_X86_REG_CR0, &cr0), "uc_reg_read");
  return cr0 & 1;
}

uint32_t Machine::SegmentBase(uc_x86_reg seg) {
  const uint16_t selector = Reg(seg);
  constexpr uint32_t kVirtual8086 = 1u << 17;  // EFLAGS.VM: segments as in real mode
  if (!ProtectedMode() || (Reg32(UC_X86_REG_EFLAGS) & kVirtual8086)) return uint32_t(selector) * 16;
  return DescriptorBase(selector);
}

// A segment descriptor's base: bytes 2-4 and 7 of its eight. The table is
// the LDT for a selector with TI (bit 2) set, else the GDT; a selector past
// its table's limit has no base (0), as a null selector.
uint32_t Machine::DescriptorBase(uint16_t selector) {
  uc_x86_mmr table{};
  Check(uc_reg_read(uc_, selector & 4 ? UC_X86_REG_LDTR : UC_X86_REG_GDTR, &table), "uc_reg_read");
  const uint32_t at = selector & ~7u;
  if (at + 7 > table.limit) return 0;
  const uint32_t d = uint32_t(table.base) + at;
  return uint32_t(Byte(d + 2)) | uint32_t(Byte(d + 3)) << 8 | uint32_t(Byte(d + 4)) << 16 |
         uint32_t(Byte(d + 7)) << 24;
}

void Machine::Jump(uint16_t cs, uint16_t ip) {
  SetReg(UC_X86_REG_CS, cs);
  SetReg(UC_X86_REG_IP, ip);
}

uint8_t Machine::Byte(uint32_t linear) const {
  return IsRam(linear) || (linear >= kRomStart && linear < kMemorySize) ||
                 (linear >= kDpmiBase && linear < kDpmiBase + kDpmiSize)
             ? memory_[linear]
             : 0xFF;
}

uint16_t Machine::Word(uint16_t seg, uint16_t off) const {
  uint32_t base = uint32_t(seg) * 16;
  return uint16_t(Byte(base + off) | Byte(base + uint16_t(off + 1)) << 8);
}

// The linear bytes that a host-side store changed, told to the machine at
// once: dropping translations costs far more than the stores themselves,
// and a byte written with the value it had changes no code.
struct Machine::Changed {
  Machine& machine;
  uint32_t low = UINT32_MAX, high = 0;
  void Store(uint32_t linear, uint8_t value) {
    if (!machine.IsRam(linear) || machine.memory_[linear] == value) return;
    machine.memory_[linear] = value;
    low = std::min(low, linear);
    high = std::max(high, linear);
  }
  // Also the bytes between, where a word wrapped at its segment's end: more
  // than needed, never less.
  ~Changed() {
    if (low <= high) machine.Written(low, high - low + 1);
  }
};

void Machine::SetWord(uint16_t seg, uint16_t off, uint16_t value) {
  uint32_t base = uint32_t(seg) * 16;
  Changed changed{*this};
  changed.Store(base + off, uint8_t(value));
  changed.Store(base + uint16_t(off + 1), uint8_t(value >> 8));
}

void Machine::ReadLinear(uint32_t linear, void* out, uint32_t len) const {
  uint8_t* to = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < len; ++i) to[i] = Byte(linear + i);
}

bool Machine::WriteLinear(uint32_t linear, const void* data, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (!IsRam(linear + i)) return false;
  Changed changed{*this};
  const uint8_t* from = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < len; ++i) changed.Store(linear + i, from[i]);
  return true;
}

uint32_t Machine::LinearValue(uint32_t linear, int size) const {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | Byte(linear + uint32_t(i));
  return value;
}

bool Machine::SetLinearValue(uint32_t linear, int size, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
  return WriteLinear(linear, bytes, uint32_t(size));
}

// uc_ctl_remove_cache came with unicorn 2.0; before it translated code could
// not be dropped by range.
static_assert(UC_API_MAJOR == 2, "dosrun drops translated code with unicorn 2's uc_ctl");

// Without the store-path wraps nothing is known of where code is: every
// write is told. (Their definition, when linked, takes this one's place.)
[[gnu::weak]] bool MayHoldCode(uint32_t, uint32_t) { return true; }
[[gnu::weak]] void NoteGuestMemory(const uint8_t*, uint64_t) {}

void Machine::Written(uint32_t linear, uint32_t len) {
  if (uc_ && len > 0 && MayHoldCode(linear, linear + len))
    DropCode(linear, uint64_t(linear) + len);
}

IntFrame Machine::Frame() {
  const uint16_t ss = Reg(UC_X86_REG_SS), sp = Reg(UC_X86_REG_SP);
  return {Word(ss, uint16_t(sp + offsetof(IntFrame, ip))),
          Word(ss, uint16_t(sp + offsetof(IntFrame, cs))),
          Word(ss, uint16_t(sp + offsetof(IntFrame, flags)))};
}

void Machine::SetFrameFlags(uint16_t flags) {
  const uint16_t ss = Reg(UC_X86_REG_SS), sp = Reg(UC_X86_REG_SP);
  SetWord(ss, uint16_t(sp + offsetof(IntFrame, flags)), flags);
}

void Machine::Push(std::initializer_list<uint16_t> values) {
  uint16_t sp = Reg(UC_X86_REG_SP);
  uint32_t base = uint32_t(Reg(UC_X86_REG_SS)) * 16;
  Changed changed{*this};
  for (uint16_t value : values) {
    sp = uint16_t(sp - 2);
    changed.Store(base + sp, uint8_t(value));
    changed.Store(base + uint16_t(sp + 1), uint8_t(value >> 8));
  }
  SetReg(UC_X86_REG_SP, sp);
}

uint16_t Machine::Pop() {
  uint16_t sp = Reg(UC_X86_REG_SP);
  uint16_t value = Word(Reg(UC_X86_REG_SS), sp);
  SetReg(UC_X86_REG_SP, uint16_t(sp + 2));
  return value;
}

hostdos::Regs Machine::ReadRegs() {
  hostdos::Regs r{};
  r.ax = Reg(UC_X86_REG_AX);
  r.bx = Reg(UC_X86_REG_BX);
  r.cx = Reg(UC_X86_REG_CX);
  r.dx = Reg(UC_X86_REG_DX);
  r.bp = Reg(UC_X86_REG_BP);
  r.si = Reg(UC_X86_REG_SI);
  r.di = Reg(UC_X86_REG_DI);
  r.ds = Reg(UC_X86_REG_DS);
  r.es = Reg(UC_X86_REG_ES);
  r.flags = Flags();
  return r;
}

void Machine::WriteRegs(const hostdos::Regs& r) {
  SetReg(UC_X86_REG_AX, r.ax);
  SetReg(UC_X86_REG_BX, r.bx);
  SetReg(UC_X86_REG_CX, r.cx);
  SetReg(UC_X86_REG_DX, r.dx);
  SetReg(UC_X86_REG_BP, r.bp);
  SetReg(UC_X86_REG_SI, r.si);
  SetReg(UC_X86_REG_DI, r.di);
  SetReg(UC_X86_REG_DS, r.ds);
  SetReg(UC_X86_REG_ES, r.es);
}

namespace {

constexpr uc_x86_reg kCpuGeneral[] = {
    UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS, UC_X86_REG_CS,
    UC_X86_REG_EIP};
constexpr uc_x86_reg kCpuSegments[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS,
                                       UC_X86_REG_GS, UC_X86_REG_SS};

}  // namespace

Machine::Cpu Machine::ReadCpu() {
  uint32_t v[std::size(kCpuGeneral) + std::size(kCpuSegments)] = {};
  int ids[std::size(v)];
  void* values[std::size(v)];
  size_t n = 0;
  for (uc_x86_reg r : kCpuGeneral) ids[n++] = r;
  for (uc_x86_reg r : kCpuSegments) ids[n++] = r;
  for (size_t i = 0; i < n; ++i) values[i] = &v[i];
  Check(uc_reg_read_batch(uc_, ids, values, int(n)), "uc_reg_read_batch");
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[10], v[8],
          uint16_t(v[9]), uint16_t(v[11]), uint16_t(v[12]), uint16_t(v[13]), uint16_t(v[14]),
          uint16_t(v[15])};
}

void Machine::WriteCpu(const Cpu& c) {
  // CS before EIP, as a far jump loads them.
  uint32_t v[] = {c.eax, c.ebx, c.ecx, c.edx, c.esi, c.edi, c.ebp, c.esp, c.eflags, c.cs, c.eip};
  static_assert(std::size(v) == std::size(kCpuGeneral));
  int ids[std::size(v)];
  void* values[std::size(v)];
  for (size_t i = 0; i < std::size(v); ++i) {
    ids[i] = kCpuGeneral[i];
    values[i] = &v[i];
  }
  Check(uc_reg_write_batch(uc_, ids, values, int(std::size(v))), "uc_reg_write_batch");
}

uint32_t Machine::Cr0() {
  uint64_t value = 0;
  Check(uc_reg_read(uc_, UC_X86_REG_CR0, &value), "uc_reg_read");
  return uint32_t(value);
}

uint8_t* GuestMemory::At(uint16_t seg, uint16_t off, size_t len) {
  const size_t linear = size_t(seg) * 16 + off, end = linear + len;
  // With A20 on real mode reaches the HMA, where there is RAM.
  const size_t reach = std::max<size_t>(kMemorySize, std::min<size_t>(machine_.ram_end(), kHmaEnd));
  if (end > reach) return nullptr;
  uint8_t* p = machine_.memory() + linear;
  // What may be written (see Release): the RAM below kRamEnd and above 1 MiB.
  if (linear < kRamEnd && len > 0)
    handed_.push_back({uint32_t(linear), uint32_t(std::min<size_t>(end, kRamEnd))});
  if (end > kExtendedStart && len > 0)
    handed_.push_back({uint32_t(std::max<size_t>(linear, kExtendedStart)), uint32_t(end)});
  if (end <= kRamEnd || linear >= kExtendedStart) return p;
  std::vector<uint8_t> bytes(len + 1);  // never empty: data() stays valid
  for (size_t i = 0; i < len; ++i) bytes[i] = machine_.Byte(uint32_t(linear + i));
  copies_.push_back({linear, std::move(bytes)});
  return copies_.back().bytes.data();
}

void GuestMemory::Release() {
  for (const Copy& c : copies_)
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i)
      if (machine_.IsRam(uint32_t(c.linear + i))) machine_.memory()[c.linear + i] = c.bytes[i];
  copies_.clear();
  for (const Range& r : handed_) machine_.Written(r.begin, r.end - r.begin);
  handed_.clear();
}

}  // namespace dosrun
