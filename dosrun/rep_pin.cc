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

// A register that the engine could not give (it always can) sets this, and
// nothing is pinned: the engine runs the store as it does without a pin.
bool g_unread = false;

uint32_t Reg32(uc_x86_reg reg) {
  uint32_t value = 0;
  if (uc_reg_read(g_uc, reg, &value) != UC_ERR_OK) g_unread = true;
  return value;
}

uint16_t Reg(uc_x86_reg reg) { return uint16_t(Reg32(reg)); }

struct StringStore {
  bool rep = false, wide = false, a32 = false;
  uint32_t size = 1;  // bytes a round
};

constexpr uint16_t kDirection = 0x0400;  // DF

// Whether the rounds left (CX of them from ES:DI, each `size` bytes, down
// with DF) write any byte of the instruction's own. 32-bit addressing is
// taken to reach it.
bool ReachesItself(const StringStore& store, const RepPin& note) {
  if (store.a32) return true;
  const uint32_t count = Reg(UC_X86_REG_CX), di = Reg(UC_X86_REG_DI);
  const uint32_t es_base = uint32_t(Reg(UC_X86_REG_ES)) * 16;
  const uint32_t eflags = Reg32(UC_X86_REG_EFLAGS);
  const uint32_t span = count * store.size;  // bytes the rounds write
  for (int i = 0; i < note.length; ++i) {
    uint32_t at = uint32_t(note.cs) * 16 + uint16_t(note.ip + i);
    if (at < es_base || at - es_base > 0xFFFF) continue;  // out of ES's reach
    uint32_t off = at - es_base;
    uint32_t from_start = (eflags & kDirection) ? (di + store.size - 1 - off) & 0xFFFF
                                                : (off - di) & 0xFFFF;
    if (from_start < span) return true;
  }
  return false;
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
  g_unread = false;
  const uint32_t eip = Reg32(UC_X86_REG_EIP);
  if (g_unread || eip > 0xFFFF) return;  // past the segment's end: the run loop's affair
  RepPin note;
  note.cs = Reg(UC_X86_REG_CS);
  note.ip = uint16_t(eip);
  StringStore store;
  for (int i = 0; i < RepPin::kMaxLength; ++i) {
    uint8_t b = 0;
    uint32_t at = uint32_t(note.cs) * 16 + uint16_t(note.ip + i);
    if (uc_mem_read(g_uc, at, &b, 1) != UC_ERR_OK) return;
    note.bytes[i] = b;
    if (IsPrefix(b)) {
      store.rep = store.rep || b == 0xF2 || b == 0xF3;
      store.wide = store.wide || b == 0x66;
      store.a32 = store.a32 || b == 0x67;
      continue;
    }
    if (!store.rep || !IsStringStore(b)) return;
    note.length = i + 1;
    store.size = (b & 1) ? (store.wide ? 4 : 2) : 1;
    if (!ReachesItself(store, note)) return;  // its bytes stay: the engine runs it right
    if (g_unread) return;
    // After this round, before the next is decoded; an engine that does
    // not stop runs the store itself.
    if (uc_emu_stop(g_uc) != UC_ERR_OK) return;
    note.pending = true;
    *g_pin = note;
    return;
  }
}

// After a stop for a noted REP: when the round that ran has not ended it,
// the rest runs from the copy. A CS: source becomes FS:, FS holding CS the
// while (the copy runs with CS = DOS's segment).
void Session::StartRepPin() {
  RepPin& pin = rep_pin_;
  pin.pending = false;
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
