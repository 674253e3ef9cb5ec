// The emulated PC: unicorn with the first megabyte (RAM, the empty area,
// the ROM window) and extended memory above it, and register and stack
// access for the host side.
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostdos/dos.h"
#include "layout.h"

namespace dosrun {

// The frame that an INT leaves at SS:SP (and the stubs' IRET takes back):
// the return address and the caller's FLAGS, lowest address first.
struct IntFrame {
  uint16_t ip, cs, flags;
};
static_assert(offsetof(IntFrame, ip) == 0 && offsetof(IntFrame, cs) == 2 &&
              offsetof(IntFrame, flags) == 4 && sizeof(IntFrame) == 6);

class Machine {
 public:
  Machine() = default;
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The guest's memory, `mib` MiB of it (kMinMemoryMiB to kMaxMemoryMiB):
  // all 0 below A0000h and from 100000h on, FFh between. False with *error
  // on failure; call it before anything else.
  bool Init(uint32_t mib, std::string* error);
  // Starts the CPU emulator and maps RAM (0-9FFFFh), the empty area and the
  // ROM window (A0000h-FFFFFh, reads only; writes are ignored) and the
  // extended memory (100000h to ram_end()) into it.
  // Registers, uc() and everything that runs code need it; the memory can
  // be filled before (the program is loaded first, so that a missing
  // program is told apart from an emulator that cannot start). An emulator
  // that ends the process while it starts (unicorn's exit(1) when its
  // translation buffer cannot be had) ends it with a fault of dosrun's own.
  bool StartEngine(std::string* error);

  // The engine itself, for the code that works inside it (the link wraps,
  // rep_pin.cc, exception_reset.cc); the rest of dosrun goes through the
  // calls below.
  uc_engine* uc() { return uc_; }

  // Every engine call of Machine's is checked. One that fails (none does
  // on an engine that started) says so once, "dosrun: PROGRAM: the CPU
  // emulator failed: CALL: why" (uc_strerror's words), stops the engine,
  // and from then on failed() is true: the run ends as a fault.
  bool failed() const { return failed_; }
  // Runs the code from CS:EIP, in either mode, until linear `until` or a
  // stop; the engine's outcome (UC_ERR_OK at a stop or at `until`).
  uc_err Resume(uint64_t until);
  // Ends the run at the current instruction (from a hook: after it).
  void Stop();
  // A hook of `type` on the code from `begin` to `end` (begin > end: all).
  void AddHook(int type, void* callback, void* data, uint64_t begin, uint64_t end);
  // Drops the translations of linear [begin, end), code or not.
  void DropCode(uint64_t begin, uint64_t end);
  // EIP: past FFFFh where IP ran on beyond its segment in real mode, or
  // in a 32-bit segment.
  uint32_t Eip() { return Reg32(UC_X86_REG_EIP); }
  void SetCr0(uint32_t cr0);
  // CR0's PE: protected mode, where segment registers hold selectors.
  bool ProtectedMode();
  // The base of segment register `seg` (CS, DS, ES, SS, FS, GS): selector ×
  // 16 in real mode; in protected mode the base of the descriptor that the
  // selector names in the GDT or the LDT as the tables hold it now (the
  // engine does not give the base it loaded).
  uint32_t SegmentBase(uc_x86_reg seg);
  // The linear address of seg:offset, from the segment's base.
  uint32_t Linear(uc_x86_reg seg, uint32_t offset) { return SegmentBase(seg) + offset; }
  // The whole memory by linear address: the first megabyte, RAM below
  // kRamEnd and from kExtendedStart to ram_end() (the only bytes to write
  // through this pointer) and the ROM window at kRomStart. The empty area
  // between is not kept here; Byte() gives what the guest reads anywhere.
  uint8_t* memory() { return memory_; }
  // The end of RAM: 1 MiB and the extended memory, --memory's size.
  uint32_t ram_end() const { return ram_end_; }
  // Whether the byte at `linear` is RAM (the program can write it).
  bool IsRam(uint32_t linear) const {
    return linear < kRamEnd || (linear >= kExtendedStart && linear < ram_end_);
  }
  // The 8,192 bytes at FE000h.
  void SetRom(const uint8_t* bytes);
  // With no ROM bytes to give, the first read of the window by the program
  // says so in one line on stderr; a program that never looks there is not
  // told about it.
  void NoteMissingRomOnFirstRead() { rom_missing_ = true; }

  // A 16-bit register (AX, SP, IP, a segment register...), or the low half
  // of a 32-bit one. SetReg of AX..BP keeps the upper half of EAX..EBP; of
  // SP and IP it clears that of ESP and EIP (a real-mode stack and jump).
  // Inline while the registers are held (below), where a service's round
  // trip makes some fifty accesses; a call of the engine's otherwise.
  uint16_t Reg(uc_x86_reg reg) {
    const int slot = HeldSlot(reg);
    return holding_ && slot >= 0 ? uint16_t(held_[slot]) : EngineReg(reg);
  }
  void SetReg(uc_x86_reg reg, uint16_t value) {
    const int slot = HeldSlot(reg);
    if (!holding_ || slot < 0) return SetEngineReg(reg, value);
    Hold(slot, IsGeneral16(reg) ? (held_[slot] & 0xFFFF0000u) | value : value);
  }
  // A 32-bit register: EAX..EBP, ESP, EIP, EFLAGS.
  uint32_t Reg32(uc_x86_reg reg) {
    const int slot = HeldSlot(reg);
    return holding_ && slot >= 0 ? held_[slot] : EngineReg32(reg);
  }
  void SetReg32(uc_x86_reg reg, uint32_t value) {
    const int slot = HeldSlot(reg);
    if (!holding_ || slot < 0) return SetEngineReg32(reg, value);
    Hold(slot, value);
  }

  // While an interrupt hook works (one HeldRegs for the whole of it), the
  // registers that Reg, SetReg, Reg32, SetReg32, Flags, SetFlags and
  // ProtectedMode reach (CR0 is read, never written back) are read from the
  // engine once, read and changed in this copy, and written back at the end
  // only where they changed: one engine call each way, where each access
  // was a call of its own (half of a service's round trip). Elsewhere (the
  // block hook, the run loop) each access goes to the engine.
  class HeldRegs {
   public:
    explicit HeldRegs(Machine& machine) : machine_(machine) { machine_.HoldRegs(); }
    ~HeldRegs() { machine_.ReleaseRegs(); }
    HeldRegs(const HeldRegs&) = delete;
    HeldRegs& operator=(const HeldRegs&) = delete;

   private:
    Machine& machine_;
  };
  uint16_t Flags() { return uint16_t(Reg32(UC_X86_REG_EFLAGS)); }
  // The upper half of EFLAGS kept; bit 1 is always set.
  void SetFlags(uint16_t flags) {
    SetReg32(UC_X86_REG_EFLAGS, (Reg32(UC_X86_REG_EFLAGS) & 0xFFFF0000u) | flags | 0x0002);
  }
  void Jump(uint16_t cs, uint16_t ip);

  // Words at seg:off; reads beyond memory or from the empty area give FFh
  // bytes, writes outside RAM are dropped, as on the real bus.
  uint16_t Word(uint16_t seg, uint16_t off) const;
  // Every host-side write into guest RAM goes through SetWord or is told
  // with Written: the emulator's translations of code in those bytes are
  // dropped, so that code read in by DOS (an overlay) or a frame laid over
  // code that ran is executed as it is now. (Writes before StartEngine need
  // no telling: nothing has been translated yet.)
  void SetWord(uint16_t seg, uint16_t off, uint16_t value);
  void Written(uint32_t linear, uint32_t len);
  uint8_t Byte(uint32_t linear) const;
  // Bytes at a linear address, as the guest reads them; a write reaches RAM
  // only (false when any byte of it lies outside), and is told (Written).
  void ReadLinear(uint32_t linear, void* out, uint32_t len) const;
  bool WriteLinear(uint32_t linear, const void* data, uint32_t len);
  uint32_t LinearValue(uint32_t linear, int size) const;  // 2 or 4 bytes
  bool SetLinearValue(uint32_t linear, int size, uint32_t value);

  // The INT frame at SS:SP, and a change of the FLAGS in it (what the IRET
  // will load).
  IntFrame Frame();
  void SetFrameFlags(uint16_t flags);

  // Pushes the words in order (the first at the highest address).
  void Push(std::initializer_list<uint16_t> values);
  uint16_t Pop();

  // The registers whole, as protected mode uses them (outside a HeldRegs).
  struct Cpu {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
    uint16_t cs, ds, es, fs, gs, ss;
  };
  Cpu ReadCpu();
  // Writes the general registers, ESP, EFLAGS and CS:EIP. In protected mode
  // a CS written so loads its descriptor; a data segment register would get
  // selector x 16 for its base, so they are left to guest code (dpmi_area.h).
  void WriteCpu(const Cpu& cpu);
  uint32_t Cr0();

  // AX..ES of the CPU; flags are not touched by either.
  hostdos::Regs ReadRegs();
  void WriteRegs(const hostdos::Regs& regs);

 private:
  template <uint32_t kBase>
  static uint64_t ReadHigh(uc_engine*, uint64_t offset, unsigned size, void* data);
  // The result of an engine call named `call`: true for UC_ERR_OK.
  bool Check(uc_err err, const char* call);
  bool failed_ = false;
  struct Changed;
  void HoldRegs();
  void ReleaseRegs();
  void FindLiveState();
  // The engine's CPU state, where HoldRegs reads the registers and
  // ReleaseRegs writes the general ones; null: engine calls for all.
  uint8_t* live_ = nullptr;
  // Outside a HeldRegs: one engine call each.
  uint16_t EngineReg(uc_x86_reg reg);
  void SetEngineReg(uc_x86_reg reg, uint16_t value);
  uint32_t EngineReg32(uc_x86_reg reg);
  void SetEngineReg32(uc_x86_reg reg, uint32_t value);
  // The held copy's slot of `reg`, or -1: a switch, not a search of the list
  // the engine reads (machine.cc's kHeld, checked against it there).
  static constexpr int HeldSlot(uc_x86_reg reg) {
    switch (reg) {
      case UC_X86_REG_AX: case UC_X86_REG_EAX: return 0;
      case UC_X86_REG_BX: case UC_X86_REG_EBX: return 1;
      case UC_X86_REG_CX: case UC_X86_REG_ECX: return 2;
      case UC_X86_REG_DX: case UC_X86_REG_EDX: return 3;
      case UC_X86_REG_SI: case UC_X86_REG_ESI: return 4;
      case UC_X86_REG_DI: case UC_X86_REG_EDI: return 5;
      case UC_X86_REG_BP: case UC_X86_REG_EBP: return 6;
      case UC_X86_REG_SP: case UC_X86_REG_ESP: return 7;
      case UC_X86_REG_DS: return 8;
      case UC_X86_REG_ES: return 9;
      case UC_X86_REG_SS: return 10;
      case UC_X86_REG_EFLAGS: return 11;
      case UC_X86_REG_CS: return 12;
      case UC_X86_REG_IP: case UC_X86_REG_EIP: return 13;
      default: return -1;
    }
  }
  // SetReg of AX..BP keeps the upper half, as the CPU's 16-bit moves; of
  // SP, IP and a segment register the slot is the 16 bits alone.
  static constexpr bool IsGeneral16(uc_x86_reg reg) {
    switch (reg) {
      case UC_X86_REG_AX: case UC_X86_REG_BX: case UC_X86_REG_CX: case UC_X86_REG_DX:
      case UC_X86_REG_SI: case UC_X86_REG_DI: case UC_X86_REG_BP: return true;
      default: return false;
    }
  }
  void Hold(int slot, uint32_t value) {
    if (held_[slot] != value) held_changed_ |= 1u << slot;
    held_[slot] = value;
  }
  friend constexpr bool SlotsMatch();
  static constexpr int kHeldRegs = 14;
  bool holding_ = false;
  uint32_t held_[kHeldRegs] = {};
  uint64_t held_cr0_ = 0;
  uint32_t held_changed_ = 0;  // a bit a slot
  uint32_t DescriptorBase(uint16_t selector);

  uc_engine* uc_ = nullptr;
  uint8_t* memory_ = nullptr;  // ram_end_ bytes, mapped by Init
  uint32_t ram_end_ = kMemorySize;
  bool rom_missing_ = false;
};

// hostdos's view of guest memory: seg*16+off, range-checked against what
// real mode reaches (the first megabyte and, with A20 on, the HMA where it
// is RAM). Bytes that are not RAM are handed out as copies, so a service
// can read the ROM window but never change it.
class GuestMemory : public hostdos::Memory {
 public:
  explicit GuestMemory(Machine& machine) : machine_(machine) {}
  uint8_t* At(uint16_t seg, uint16_t off, size_t len) override;
  // Drops the copies, keeping what a service wrote into RAM, and tells the machine of every RAM range handed out
  // (Memory has no read-only form, so each may have been written); call
  // after each service.
  void Release();

 private:
  struct Copy {
    size_t linear;
    std::vector<uint8_t> bytes;
  };
  Machine& machine_;
  std::vector<Copy> copies_;
  struct Range {
    uint32_t begin, end;
  };
  std::vector<Range> handed_;
};

}  // namespace dosrun
