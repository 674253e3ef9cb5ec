// A REP string store over its own bytes (rep_pin.h): noted at unicorn's
// restart, then run to its end from a copy in DOS's segment.
#include "rep_pin.h"

#include "layout.h"
#include "session.h"

namespace dosrun {

namespace {

uc_engine* g_uc = nullptr;
RepPin* g_pin = nullptr;

constexpr uint8_t kCsOverride = 0x2E, kFsOverride = 0x64;

bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0xF2: case 0xF3:                          // REPNE, REP
    case 0x26: case 0x2E: case 0x36: case 0x3E:    // ES: CS: SS: DS:
    case 0x64: case 0x65:                          // FS: GS:
    case 0x66: case 0x67: case 0xF0:               // sizes, LOCK
      return true;
    default:
      return false;
  }
}

bool IsStringStore(uint8_t op) {
  switch (op) {
    case 0xA4: case 0xA5:  // MOVS
    case 0xAA: case 0xAB:  // STOS
    case 0x6C: case 0x6D:  // INS
      return true;
    default:
      return false;
  }
}

uint16_t Reg(uc_x86_reg reg) {
  uint32_t value = 0;
  uc_reg_read(g_uc, reg, &value);
  return uint16_t(value);
}

}  // namespace

static_assert(RepPin::kMaxLength + 2 == kRepPinSize,
              "the copy holds the instruction and INT FEh");

void WatchRepRestarts(uc_engine* uc, RepPin* pin) {
  g_uc = uc;
  g_pin = pin;
}

void RestartingInstruction() {
  if (!g_pin || g_pin->pending) return;
  uint32_t eip = 0;
  uc_reg_read(g_uc, UC_X86_REG_EIP, &eip);
  if (eip > 0xFFFF) return;  // past the segment's end: the run loop's affair
  RepPin note;
  note.cs = Reg(UC_X86_REG_CS);
  note.ip = uint16_t(eip);
  bool rep = false;
  for (int i = 0; i < RepPin::kMaxLength; ++i) {
    uint8_t b = 0;
    uint32_t at = uint32_t(note.cs) * 16 + uint16_t(note.ip + i);
    if (uc_mem_read(g_uc, at, &b, 1) != UC_ERR_OK) return;
    note.bytes[i] = b;
    if (IsPrefix(b)) {
      rep = rep || b == 0xF2 || b == 0xF3;
      continue;
    }
    if (!rep || !IsStringStore(b)) return;
    note.length = i + 1;
    note.pending = true;
    *g_pin = note;
    uc_emu_stop(g_uc);  // after this round, before the next is decoded
    return;
  }
}

// After a stop for a noted REP: when the round that ran has not ended it,
// the rest runs from the copy. A CS: source becomes FS:, FS holding CS the
// while (the copy runs with CS = DOS's segment).
//
// The engine comes out of that restart with a block on its list of the
// page's blocks that is no longer there (its memory holds other translated
// code by then): the next store into the page that walks the list died in
// tb_invalidate_phys_page_range__locked (SIGSEGV, SIGBUS), as a REP STOSB
// that zeroes its segment, itself among it, and then runs over the zeros
// met at once. All translations are dropped here, between two runs, which
// empties those lists; it happens once for each such REP.
void Session::StartRepPin() {
  RepPin& pin = rep_pin_;
  pin.pending = false;
  uc_ctl(machine_.uc(), UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0));
  if (machine_.Reg(UC_X86_REG_CS) != pin.cs || machine_.Reg(UC_X86_REG_IP) != pin.ip) return;
  uint8_t* copy = machine_.memory() + uint32_t(kDosSeg) * 16 + kRepPin;
  saved_fs_ = machine_.Reg(UC_X86_REG_FS);
  for (int i = 0; i < pin.length; ++i) {
    copy[i] = pin.bytes[i];
    if (i < pin.length - 1 && copy[i] == kCsOverride) {
      copy[i] = kFsOverride;
      machine_.SetReg(UC_X86_REG_FS, pin.cs);
    }
  }
  copy[pin.length] = 0xCD;
  copy[pin.length + 1] = kRepPinEnd;
  machine_.Written(uint32_t(kDosSeg) * 16 + kRepPin, uint32_t(pin.length + 2));
  pin.running = true;
  machine_.Jump(kDosSeg, kRepPin);
}

// At the copy's INT FEh: on after the instruction where it was.
void Session::EndRepPin() {
  rep_pin_.running = false;
  machine_.SetReg(UC_X86_REG_FS, saved_fs_);
  machine_.Jump(rep_pin_.cs, uint16_t(rep_pin_.ip + rep_pin_.length));
}

bool Session::AtRepPinEnd(uint32_t here) const {
  return rep_pin_.running &&
         here == uint32_t(kDosSeg) * 16 + kRepPin + uint32_t(rep_pin_.length) + 2;
}

}  // namespace dosrun
