#include "session.h"

#include <cstdio>

#include "crash.h"
#include "exception_reset.h"
#include "layout.h"
#include "lowmem.h"
#include "messages.h"

namespace dosrun {

namespace {

// Never reached: stops only come from hooks or faults. Above every linear
// address, as much in protected mode (up to 4 GiB) as in real mode.
constexpr uint64_t kNoEnd = uint64_t(1) << 40;
static_assert(kNoEnd > (uint64_t(kMaxMemoryMiB) << 20) && kNoEnd > 0xFFFFFFFFull * 2,
              "the stop address lies outside every mapping and every base + offset");

constexpr uint8_t kInvalidOpcode = 6;  // the CPU's exception number

// The blocks that the wrap hook sees. A segment ends at linear 10000h at the
// lowest, and unicorn ends a translation block before it grows to a page
// (4 KiB less 32 bytes, plus its last instruction), so no block that starts
// below F000h reaches a segment's end; the highest segment ends at 10FFF0h.
// Blocks outside the range are translated without the hook's call.
constexpr uint64_t kWrapHookBegin = 0x10000 - 0x1000;
constexpr uint64_t kWrapHookEnd = 0x10FFEF;

void IntrHook(uc_engine*, uint32_t n, void* data) {
  static_cast<Session*>(data)->OnInterrupt(n);
}

void BlockHook(uc_engine*, uint64_t address, uint32_t size, void* data) {
  static_cast<Session*>(data)->OnBlock(address, size);
}

void CodeHook(uc_engine*, uint64_t, uint32_t, void* data) {
  static_cast<Session*>(data)->OnInstruction();
}

// Only at a fault: remembers what was accessed. (A hook on ordinary reads
// or writes would make unicorn 2.0 keep EIP at each access, but it then
// overwrites the IP that a RETF has just popped; so data faults are located
// by the start of their translation block only.)
bool InvalidMemoryHook(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t,
                       void* data) {
  static_cast<Session*>(data)->OnInvalidMemory(type, address);
  return false;
}

// The processor's exceptions by the names of its manual.
const char* ExceptionName(uint32_t n) {
  switch (n) {
    case 0: return "divide error";
    case 1: return "debug exception";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "device not available (no math coprocessor)";
    case 8: return "double fault";
    case 12: return "stack-segment fault";
    case 13: return "general protection";
    case 16: return "floating-point error";
    case 17: return "alignment check";
    default: return nullptr;
  }
}

// Why the engine stopped, in words: an address where the machine has no
// memory (above --memory's RAM), an opcode it does not know.
std::string StopReason(uc_err err, bool write, uint64_t address) {
  char where[64];
  std::snprintf(where, sizeof where, "%05llXh", static_cast<unsigned long long>(address));
  switch (err) {
    case UC_ERR_INSN_INVALID: return "invalid opcode";
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
      return std::string(write ? "writing " : "reading ") + where +
             ", outside memory (in the block from there)";
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNALIGNED:
      return "code outside memory";
    default:
      return std::string("the CPU emulator stopped: ") + uc_strerror(err);
  }
}

}  // namespace

std::string ExceptionText(uint32_t n) {
  if (const char* name = ExceptionName(n)) return name;
  return "processor exception " + std::to_string(n);
}

std::string CsIp(uint16_t cs, uint32_t ip, bool eight_digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, eight_digits || ip > 0xFFFF ? "%04X:%08X" : "%04X:%04X", cs, ip);
  return buf;
}

// The stop at a segment's end leans on unicorn 2's x86: IP goes on past FFFFh
// into the next 64 KiB, a block hook can be given an address range, and a
// block is retranslated with a stop after uc_ctl_remove_cache.
static_assert(UC_API_MAJOR == 2, "the IP wrap is written for unicorn 2");

void Session::Run() {
  machine_.AddHook(UC_HOOK_INTR, reinterpret_cast<void*>(IntrHook), this, 1, 0);
  machine_.AddHook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(InvalidMemoryHook), this, 1, 0);
  machine_.AddHook(UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, kWrapHookBegin,
                   kWrapHookEnd);
  if (count_) machine_.AddHook(UC_HOOK_CODE, reinterpret_cast<void*>(CodeHook), this, 1, 0);
  WatchRepRestarts(machine_.uc(), &rep_pin_);
  while (!ended_ && !faulted_ && !machine_.failed()) {
    uint16_t cs = machine_.Reg(UC_X86_REG_CS);
    uint32_t ip = machine_.Eip();
    if (dpmi_.protected_mode)
      NoteRunningAt(cs, ip, true);
    else
      NoteRunningAt(rep_pin_.running ? rep_pin_.cs : cs,
                    rep_pin_.running ? rep_pin_.ip : uint16_t(ip));
    uint64_t until = kNoEnd;
    bool to_segment_end = straddle_;
    if (straddle_) {
      // Translated again with a stop at the segment's end (real mode).
      straddle_ = false;
      const uint64_t base = machine_.SegmentBase(UC_X86_REG_CS);
      until = base + 0x10000;
      machine_.DropCode(base + ip, until);
    }
    uc_err err = machine_.Resume(until);
    if (ended_ || faulted_ || machine_.failed()) break;
    if (dpmi_.protected_mode) {  // the DPMI client's code
      straddle_ = false;
      ProtectedStop(err);
      continue;
    }
    if (straddle_ && to_segment_end && machine_.Eip() == ip) {
      // No stop between two instructions there: one of them has bytes on
      // both sides of the end, which is taken as a fault.
      Fault(cs, ip, "general protection: an instruction in the block from there runs "
                    "across the end of its code segment");
      break;
    }
    if (straddle_) continue;
    // The copy runs in DOS's real-mode segment: in protected mode the
    // engine goes on with the instruction as it decodes it again.
    const bool protected_mode = machine_.ProtectedMode();
    if (rep_pin_.pending && err == UC_ERR_OK && !protected_mode) {
      StartRepPin();
      continue;
    }
    rep_pin_.pending = false;
    const uint32_t eip = machine_.Eip();
    if (err == UC_ERR_OK && eip >= 0x10000 && !protected_mode) {
      machine_.SetReg(UC_X86_REG_IP, uint16_t(eip));  // on from offset 0
      continue;
    }
    cs = machine_.Reg(UC_X86_REG_CS);
    ip = eip;
    if (err == UC_ERR_INSN_INVALID && !protected_mode &&
        Vector(machine_, kInvalidOpcode) != DefaultVector(kInvalidOpcode)) {
      // unicorn stops at an invalid opcode instead of raising it; the
      // program that took the vector gets it as from the CPU.
      Interrupt(kInvalidOpcode, cs, ip);
      continue;
    }
    if (err != UC_ERR_OK) {
      Fault(cs, ip, StopReason(err, bad_write_, bad_address_));
    } else {
      // HLT: with no interrupt ever to come, the machine stops for good.
      if (machine_.Byte(machine_.Linear(UC_X86_REG_CS, protected_mode ? ip - 1 : uint16_t(ip - 1))) ==
          0xF4)
        --ip;
      Fault(cs, ip, "HLT, and no interrupt comes to end it");
    }
  }
}

// Blocks are translated by linear address and unicorn's IP runs on past
// FFFFh; a block at or across offset 10000h of its code segment stops the
// run before it executes. Only blocks from kWrapHookBegin on come here;
// one that ends below 10000h needs no look at CS (a register read costs
// more than the rest of the hook). Each block here is noted for the crash
// message; a crash in code below names the start of its run.
void Session::OnBlock(uint64_t address, uint32_t size) {
  NoteBlock(uint32_t(address));  // the emulator may die translating the next
  // No wrap in protected mode, nor in the DPMI host's routines, which run
  // across the switches with CS's cache of the other mode.
  if (address + size <= 0x10000 || dpmi_.protected_mode ||
      (address >= kDpmiBase && address < kDpmiBase + kDpmiSize))
    return;
  uint64_t eip = address - uint64_t(machine_.Reg(UC_X86_REG_CS)) * 16;
  if (eip + size <= 0x10000) return;
  // In protected mode offsets go on past FFFFh in a 32-bit segment, and
  // the engine checks a 16-bit one's limit itself. (Asked only here: CR0
  // for each block would cost as much again as CS.)
  if (machine_.ProtectedMode()) return;
  if (eip < 0x10000) straddle_ = true;
  machine_.Stop();
}

void Session::OnInvalidMemory(uc_mem_type type, uint64_t address) {
  bad_address_ = address;
  bad_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
}

void Session::OnInterrupt(uint32_t number) {
  if (ended_ || faulted_) {
    machine_.Stop();
    return;
  }
  if (dpmi_.protected_mode || (number == kHostInt && AtHostCall())) {
    DpmiInterrupt(uint8_t(number));
    return;
  }
  bool delivered = false;
  {
    Machine::HeldRegs held(machine_);
    uint8_t n = uint8_t(number);
    const uint16_t cs = machine_.Reg(UC_X86_REG_CS);
    const uint32_t ip = machine_.Eip();
    if (machine_.ProtectedMode()) {
      ProtectedModeInterrupt(number, cs, ip);
      return;
    }
    const uint32_t here = uint32_t(cs) * 16 + ip;  // real mode: the base is CS x 16
    bool int_n = machine_.Byte(here - 2) == 0xCD && machine_.Byte(here - 1) == n;
    bool int_short = (n == 3 && machine_.Byte(here - 1) == 0xCC) ||
                     (n == 4 && machine_.Byte(here - 1) == 0xCE);
    if (int_n && here - 2 == uint32_t(kDosSeg) * 16 + StubOffset(n)) {
      came_ = Came::kVector;  // the program went to the vector's target
      StubAction(n);
    } else if (int_n && here - 2 == uint32_t(kDosSeg) * 16 + kCriticalReturn) {
      CriticalReturn();
    } else if (int_n && n == kRepPinEnd && AtRepPinEnd(here)) {
      EndRepPin();
    } else if (int_n && n == kHostInt && here - 2 == uint32_t(kDosSeg) * 16 + kXmsCall) {
      ServeXms();
    } else if (int_n && n == 0x21 && InPlace()) {
      came_ = Came::kInt;
      Service(true);
    } else if (int_n || int_short) {
      Interrupt(n, cs, uint16_t(ip));
    } else if (Vector(machine_, n) != DefaultVector(n)) {
      Interrupt(n, cs, uint16_t(ip));  // the program takes this exception itself
      delivered = true;
    } else if (const char* name = ExceptionName(number)) {
      Fault(cs, ip, name);
    } else {
      Fault(cs, ip, "processor exception " + std::to_string(number));
    }
    NoteResume();
  }
  // With the registers back in the engine: the context it saves and
  // restores there is the one the program's handler starts with.
  if (delivered) ExceptionDelivered(machine_.uc());
}

// For the crash message: where the run goes on. At the IRET of a stub of
// DOS's (a service has just returned) that is the program's CS:IP in the
// frame, the next instruction it runs.
void Session::NoteResume() {
  uint16_t cs = machine_.Reg(UC_X86_REG_CS), ip = machine_.Reg(UC_X86_REG_IP);
  if (cs == kDosSeg && ip <= StubIret(0xFF) && ip == StubIret(uint8_t(ip / 4))) {
    const IntFrame frame = machine_.Frame();
    cs = frame.cs;
    ip = frame.ip;
  }
  NoteRunningAt(cs, ip);
}

void Session::ProtectedModeInterrupt(uint32_t n, uint16_t cs, uint32_t eip) {
  const char* name = ExceptionName(n);
  char what[64];
  std::snprintf(what, sizeof what, "INT %02Xh in protected mode, which nothing serves", n);
  const bool by_int = eip >= 2 && machine_.Byte(machine_.Linear(UC_X86_REG_CS, eip - 2)) == 0xCD &&
                      machine_.Byte(machine_.Linear(UC_X86_REG_CS, eip - 1)) == n;
  Fault(cs, by_int ? eip - 2 : eip,
        by_int || !name ? what : std::string(name) + " in protected mode");
}

void Session::PushFrame(uint16_t ret_cs, uint16_t ret_ip) {
  const uint16_t flags = machine_.Flags();
  machine_.Push({flags, ret_cs, ret_ip});
  machine_.SetFlags(flags & ~(kInterrupt | kTrap));
}

void Session::Interrupt(uint8_t n, uint16_t ret_cs, uint16_t ret_ip) {
  PushFrame(ret_cs, ret_ip);
  FarPtr target = Vector(machine_, n);
  if (target == DefaultVector(n)) {
    machine_.Jump(kDosSeg, StubIret(n));
    came_ = Came::kInt;
    StubAction(n);
  } else {
    machine_.Jump(target.seg, target.off);
  }
}

void Session::StubAction(uint8_t n) {
  switch (n) {
    case 0x20: EndByDos(0, hostdos::EndKind::kNormal, 0); return;
    case 0x21: Service(); return;
    case 0x23: DefaultBreak(); return;
    case 0x24: DefaultCritical(); return;
  }
  if (ServeBios(n)) return;
  const IntFrame frame = machine_.Frame();
  const uint16_t ret_ip = frame.ip, ret_cs = frame.cs;
  uint32_t ret = uint32_t(ret_cs) * 16 + ret_ip;
  bool by_int = machine_.Byte(ret - 2) == 0xCD && machine_.Byte(ret - 1) == n;
  char buf[96];
  std::snprintf(buf, sizeof buf, "INT %02Xh, which nothing serves%s", n,
                by_int ? "" : " (its vector called, returning here)");
  Fault(ret_cs, uint16_t(by_int ? ret_ip - 2 : ret_ip), buf);
}

void Session::End(int code) {
  ended_ = true;
  exit_code_ = code;
  machine_.Stop();
}

// A file that is no DOS program (a text, a Linux executable) runs as code
// until it faults, before it ever calls DOS; a DOS program calls DOS early
// (its version, its memory, its files). A fault before the first DOS call
// asks whether the file is a DOS program at all.
void Session::Fault(uint16_t cs, uint32_t ip, const std::string& reason) {
  if (rep_pin_.running && cs == kDosSeg && ip >= kRepPin && ip <= uint32_t(kRepPin + rep_pin_.length)) {
    cs = rep_pin_.cs;  // in the copy of the program's instruction: named where it is
    ip = rep_pin_.ip;
  }
  // selector:EIP in protected mode, whatever the client's width
  const std::string at = CsIp(cs, ip, dpmi_.protected_mode);
  if (!faulted_ && !machine_.failed())  // one line: the engine's failure is told
    std::fprintf(Messages(), "dosrun: %s: %s%s\n", at.c_str(), reason.c_str(),
                 called_dos_ ? "" : " (is it a DOS program?)");
  faulted_ = true;
  machine_.Stop();
}

// Why the engine stopped in protected mode: a stop of a hook's (on from
// there), HLT, an invalid opcode (the client's exception 6), or a fault.
void Session::ProtectedStop(uc_err err) {
  rep_pin_.pending = false;  // a REP over its own bytes runs on as decoded here
  Machine::Cpu c = machine_.ReadCpu();
  if (err == UC_ERR_INSN_INVALID) {
    ProtectedException(kInvalidOpcode, c);
    return;
  }
  if (err != UC_ERR_OK) {
    Fault(c.cs, c.eip, StopReason(err, bad_write_, bad_address_));
    return;
  }
  if (machine_.Byte(dpmi_.Linear(c.cs, c.eip - 1)) == 0xF4)
    Fault(c.cs, c.eip - 1, "HLT, and no interrupt comes to end it");
}

}  // namespace dosrun
