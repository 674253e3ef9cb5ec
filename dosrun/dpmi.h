// The DPMI host's memory and state: its area at kDpmiSeg (routines, tables,
// stubs), the descriptors it hands out, and the client it serves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "extended_memory.h"
#include "layout.h"
#include "machine.h"

namespace dosrun {

// The exception the host raises itself for a client pointer it may not follow.
constexpr uint8_t kGeneralProtection = 13;

// What the host says it is, to INT 2Fh 1687h and INT 31h 0400h alike: DPMI
// 0.90 on a 386.
constexpr uint16_t kDpmiVersion = 0x005A;
constexpr uint8_t kDpmiProcessor = 3;

// The host's area, offsets from kDpmiBase: the same in real mode (kDpmiSeg)
// and for the host's code selectors, whose base is kDpmiBase.
namespace dpmi_area {
// Host calls (kHostInt) where the host takes over; dpmi.cc says what each is.
constexpr uint16_t kEntry = 0x000;            // real mode: the client's far call of the entry
constexpr uint16_t kInReal = 0x004;           // real mode: kToReal arrived
constexpr uint16_t kRealReturn = 0x008;       // real mode: a simulated call came back
constexpr uint16_t kExceptionReturn = 0x00C;  // protected: a client's exception handler returned
constexpr uint16_t kRawToProtected = 0x010;   // real mode: the raw switch up (0306h)
constexpr uint16_t kRawToReal = 0x014;        // protected: the raw switch down (0306h)
constexpr uint16_t kCallbackReturn = 0x018;   // protected: a callback's procedure returned
constexpr uint16_t kHostRetf = 0x01C;         // a RETF in both modes: 0305h's state save
constexpr uint16_t kClientCriticalReturn = 0x020;  // protected: a client's INT 24h handler returned
constexpr uint16_t kClientBreakReturn = 0x024;     // protected: a client's INT 23h handler returned
constexpr uint16_t kCallbacks = 0x040;        // real mode: callback i at kCallbacks + 4i
constexpr int kCallbackCount = 16;
// Routines (guest code, built by BuildDpmiArea).
// kToProtected: real mode, EAX = CR0 | PE: LGDT, LIDT, CR0, on to
// kLoadSegments: protected, CS = kHostCode16: LLDT, SS:ESP, DS..GS and EAX
// from kBlock, a far jump. kToReal: protected, EAX = CR0 without PE: 16-bit
// segments, LIDT, CR0, on to kInReal.
constexpr uint16_t kToProtected = 0x080;
constexpr uint16_t kLoadSegments = 0x0A0;
constexpr uint16_t kToReal = 0x0E0;
constexpr uint16_t kRoutinesEnd = 0x140;
// Data that the routines read (the host writes it).
constexpr uint16_t kBlock = 0x200;
constexpr uint16_t kGdtr = 0x220, kIdtr = 0x228, kRealIdtr = 0x230;
constexpr uint16_t kLdtSelector = 0x238, kData16Selector = 0x23A;
constexpr uint16_t kGdt = 0x400;
constexpr int kGdtEntries = 16;
constexpr uint16_t kPmStubs = 0x800;  // protected-mode stub n: INT n; IRET; NOP
constexpr uint16_t kIdt = 0xC00;
constexpr uint16_t kLdt = 0x2000;
constexpr int kLdtEntries = 1024;
static_assert(kLdt + kLdtEntries * 8 == kDpmiSize && kIdt + 256 * 8 <= kLdt &&
              kPmStubs + 256 * 4 <= kIdt && kGdt + kGdtEntries * 8 <= kPmStubs &&
              kCallbacks + 4 * kCallbackCount <= kToProtected);

// What kLoadSegments loads: SS:ESP (LSS), the data segments, EAX, and the
// far jump's target (m16:32).
struct Block {
  uint32_t esp;
  uint16_t ss, ds, es, fs, gs, pad;
  uint32_t eax, eip;
  uint16_t cs;
};
static_assert(offsetof(Block, ss) == 4 && offsetof(Block, ds) == 6 && offsetof(Block, es) == 8 &&
              offsetof(Block, fs) == 10 && offsetof(Block, gs) == 12 &&
              offsetof(Block, eax) == 16 && offsetof(Block, eip) == 20 &&
              offsetof(Block, cs) == 24 && kBlock + sizeof(Block) <= kGdtr);

// DPMI's real-mode call structure (0300h-0302h, callbacks).
struct [[gnu::packed]] RealCall {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(offsetof(RealCall, ebx) == 0x10 && offsetof(RealCall, eax) == 0x1C &&
              offsetof(RealCall, flags) == 0x20 && offsetof(RealCall, es) == 0x22 &&
              offsetof(RealCall, gs) == 0x28 && offsetof(RealCall, ip) == 0x2A &&
              offsetof(RealCall, cs) == 0x2C && offsetof(RealCall, sp) == 0x2E &&
              offsetof(RealCall, ss) == 0x30 && sizeof(RealCall) == 0x32);

// The GDT's selectors.
constexpr uint16_t kHostCode16 = 0x08, kHostData16 = 0x10, kHostCode32 = 0x18, kLdtSel = 0x20;
constexpr uint16_t kExceptionStack = 0x28;  // the client's locked stack for its exception handlers

// The client's private real-mode memory (INT 2Fh 1687h's SI paragraphs, ES
// at the entry): the transfer buffer of INT 21h from protected mode, the DTA
// copy, the real-mode stack of simulated calls and the exception stack.
constexpr uint16_t kTransfer = 0x0000;
constexpr uint16_t kTransferSize = 0x8000;
constexpr uint16_t kDtaCopy = kTransfer + kTransferSize;  // 128 bytes
constexpr uint16_t kRealStack = kDtaCopy + 0x80;            // top at kRealStackTop
constexpr uint16_t kRealStackTop = kRealStack + 0x400;
constexpr uint16_t kExceptionStackBase = kRealStackTop;
constexpr uint16_t kExceptionStackSize = 0x1000;
constexpr uint16_t kPrivateSize = kExceptionStackBase + kExceptionStackSize;
static_assert(kPrivateSize % 16 == 0);
}  // namespace dpmi_area

// Builds the area: routines, host calls, GDT, IDT, stubs (the LDT empty).
void BuildDpmiArea(Machine& machine);

// The access bytes of the segments the host makes: present, level 0,
// accessed; code readable, data writable.
constexpr uint8_t kCodeAccess = 0x9B, kDataAccess = 0x93;

// A descriptor as its eight bytes hold it.
struct Descriptor {
  uint32_t base = 0;
  uint32_t raw_limit = 0;  // 20 bits, in pages when G is set
  uint8_t access = 0;      // P, DPL, S, type
  uint8_t flags = 0;       // G (8), D/B (4), AVL (1): the high nibble of byte 6
  static constexpr uint8_t kGranular = 0x8, kBig = 0x4;
  bool present() const { return access & 0x80; }
  bool code() const { return (access & 0x18) == 0x18; }
  bool big() const { return flags & kBig; }
  uint32_t limit() const { return flags & kGranular ? raw_limit << 12 | 0xFFF : raw_limit; }
  // A byte limit: above 1 MiB in pages, so its low 12 bits must be all 1;
  // false when they are not.
  bool SetLimit(uint32_t bytes);
};
void PackDescriptor(const Descriptor& d, uint8_t out[8]);
Descriptor UnpackDescriptor(const uint8_t in[8]);

// The descriptor tables as the host keeps them, and the one client.
class Dpmi {
 public:
  // The memory blocks of 0501h-0503h come from the one allocator of
  // extended memory, as XMS's do.
  Dpmi(Machine& machine, ExtendedMemory& extended) : blocks(extended), machine_(machine) {}

  // The descriptor of a selector (GDT or LDT); false for one past the
  // tables or a free LDT slot.
  bool Lookup(uint16_t selector, Descriptor* d) const;
  // LDT selectors handed out by 0000h (count of them, consecutive), or 0.
  uint16_t Allocate(int count);
  bool Free(uint16_t selector);
  bool InLdt(uint16_t selector) const;  // allocated, in the LDT
  void Set(uint16_t selector, const Descriptor& d);
  // The raw eight bytes (000Bh/000Ch).
  void Raw(uint16_t selector, uint8_t out[8]) const;
  void SetRaw(uint16_t selector, const uint8_t in[8]);
  // A data selector for a real-mode segment (0002h: the same one each time).
  uint16_t SegmentSelector(uint16_t segment);
  void Reset();  // the client's end: every LDT slot free

  // Linear address of selector:offset.
  uint32_t Linear(uint16_t selector, uint32_t offset) const;
  // What the host may touch for the client, as the CPU would let it: a
  // present code or data segment (`write`: a writable data segment, else a
  // readable one), the offsets inside its limit (above it for expand-down),
  // and bytes of guest memory (`write`: RAM). Usable() checks the selector;
  // Room() gives how many bytes from `offset` on pass, at most `want` (0
  // for a selector that Usable refuses); Reaches() whether all `len` do.
  bool Usable(uint16_t selector, bool write) const;
  uint32_t Room(uint16_t selector, uint32_t offset, uint32_t want, bool write) const;
  bool Reaches(uint16_t selector, uint32_t offset, uint32_t len, bool write) const {
    return Room(selector, offset, len, write) == len;
  }
  // An IRET frame of the client's width (EIP, CS, EFLAGS) pushed at c's
  // SS:(E)SP, as wide as SS is big: the stack pointer below it.
  uint32_t PushFrame(const Machine::Cpu& c, uint32_t eip, uint16_t cs);

  // The client.
  bool active = false;          // it entered protected mode
  bool protected_mode = false;  // the CPU runs its protected-mode code now
  bool bits32 = false;
  // A register as an offset of the client's width: (E)DX, (E)DI, ...
  uint32_t Offset(uint32_t reg) const { return bits32 ? reg : reg & 0xFFFF; }
  // The host's code selector of the client's width (its stubs, its returns).
  uint16_t HostCode() const { return bits32 ? dpmi_area::kHostCode32 : dpmi_area::kHostCode16; }
  uint16_t private_segment = 0, psp_segment = 0, environment_segment = 0;
  uint16_t psp_selector = 0;
  uint32_t dta_offset = 0x80;
  uint16_t dta_selector = 0;
  struct FarPtr32 {
    uint16_t sel;
    uint32_t off;
  };
  FarPtr32 exceptions[32] = {};
  bool exception_set[32] = {};
  FarPtr32 vectors[256] = {};
  bool vector_set[256] = {};
  // What the host went down to real mode for (kToReal, then kInReal).
  enum class DownFor { kNothing, kResumeParent, kRealState };
  DownFor down_for = DownFor::kNothing;
  hostdos::Regs resume_regs{};  // the parent's, for kResumeParent
  // A critical error of a DOS call from protected mode, given to the
  // client's INT 24h handler: the client at its INT 21h and the call's
  // registers as DOS met the error.
  struct Critical {
    Machine::Cpu client;
    hostdos::Regs regs;
  };
  Critical critical{};
  // Ctrl-C met at a DOS call from protected mode, given to the client's
  // INT 23h handler: the client at its INT 21h and the SP of the frame
  // (IRET pops all of it, RETF leaves FLAGS).
  struct Break {
    Machine::Cpu client;
    uint32_t frame_sp;
  };
  Break brk{};
  dpmi_area::RealCall real_state{};  // the registers to go on with, for kRealState

  // A simulated real-mode call under way (0300h-0302h): the client's state
  // at its INT 31h, where the structure is, and the real-mode stack's top
  // before it (a callback's procedure may make another).
  struct Pending {
    Machine::Cpu client;
    uint32_t structure;
    uint16_t stack_top;
    bool brk = false;  // INT 23h reflected to real mode: no structure
    uint16_t frame_sp = 0;  // then the real-mode SP of its frame
    bool exec = false;      // 4B00h passed down: the answer into the client's AX and CF
    bool at_stub = false;   // and the client reached the host's stub through its handler
  };
  std::vector<Pending> calls;
  uint16_t real_stack_top = 0;
  // Real-mode callbacks (0303h): the procedure and the structure it gets.
  struct Callback {
    bool used;
    FarPtr32 procedure, structure;
  };
  Callback callbacks[dpmi_area::kCallbackCount] = {};
  ExtendedMemory& blocks;
  std::set<uint32_t> block_ids;  // the client's, all freed at its end
  // Callbacks under way: the real-mode stack's selector to free at the end.
  std::vector<uint16_t> callback_stacks;

 private:
  uint8_t* Entry(uint16_t selector) const;
  Machine& machine_;
  bool used_[dpmi_area::kLdtEntries] = {};
  uint32_t segment_of_[dpmi_area::kLdtEntries] = {};  // 0002h's segment + 1 (0: none)
};

}  // namespace dosrun
