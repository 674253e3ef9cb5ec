// The XMS 3.0 driver: extended memory blocks from the shared allocator, the HMA, A20 always on.
#include "xms.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "hostdos/words.h"

namespace dosrun {

namespace {

// XMS's error codes (BL), each in one place.
enum XmsError : uint8_t {
  kNotImplemented = 0x80,
  kNoHma = 0x90,
  kHmaInUse = 0x91,
  kHmaNotAllocated = 0x93,
  kA20StillEnabled = 0x94,
  kNoMemory = 0xA0,
  kNoHandles = 0xA1,
  kBadHandle = 0xA2,
  kBadSourceHandle = 0xA3,
  kBadSourceOffset = 0xA4,
  kBadDestHandle = 0xA5,
  kBadDestOffset = 0xA6,
  kBadLength = 0xA7,
  kNotLocked = 0xAA,
  kLocked = 0xAB,
  kLockOverflow = 0xAC,
};

constexpr uint16_t kVersion = 0x0300;   // XMS 3.00, BCD
constexpr uint16_t kRevision = 0x0100;  // the driver's own

// Function 0Bh's block at DS:SI: a length and two ends, each a handle and
// an offset into its block (handle 0: a real-mode segment:offset, the
// offset in the low word).
struct MoveBlock {
  uint8_t length[4];
  uint8_t source_handle[2];
  uint8_t source_offset[4];
  uint8_t dest_handle[2];
  uint8_t dest_offset[4];
};
static_assert(offsetof(MoveBlock, source_handle) == 0x04);
static_assert(offsetof(MoveBlock, source_offset) == 0x06);
static_assert(offsetof(MoveBlock, dest_handle) == 0x0A);
static_assert(offsetof(MoveBlock, dest_offset) == 0x0C);
static_assert(sizeof(MoveBlock) == 0x10);

uint16_t Capped(uint32_t kib) { return uint16_t(std::min<uint32_t>(kib, 0xFFFF)); }

}  // namespace

bool Xms::Fail(uint8_t error) {
  machine_.SetReg(UC_X86_REG_AX, 0);
  machine_.SetReg(UC_X86_REG_BX, uint16_t((machine_.Reg(UC_X86_REG_BX) & 0xFF00) | error));
  return true;
}

bool Xms::Succeed() {
  machine_.SetReg(UC_X86_REG_AX, 1);
  machine_.SetReg(UC_X86_REG_BX, uint16_t(machine_.Reg(UC_X86_REG_BX) & 0xFF00));
  return true;
}

bool Xms::Call(uint8_t* function) {
  *function = uint8_t(machine_.Reg(UC_X86_REG_AX) >> 8);
  switch (*function) {
    case 0x00:
      machine_.SetReg(UC_X86_REG_AX, kVersion);
      machine_.SetReg(UC_X86_REG_BX, kRevision);
      machine_.SetReg(UC_X86_REG_DX, machine_.ram_end() >= kHmaEnd ? 1 : 0);
      return true;
    case 0x01: case 0x02: return Hma(*function);
    case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: return A20(*function);
    case 0x08: return QueryFree(false);
    case 0x09: return Allocate(machine_.Reg(UC_X86_REG_DX));
    case 0x0A: return FreeBlock();
    case 0x0B: return Move();
    case 0x0C: return Lock(true);
    case 0x0D: return Lock(false);
    case 0x0E: return Info(false);
    case 0x0F: return Reallocate(machine_.Reg(UC_X86_REG_BX));
    case 0x88: return QueryFree(true);
    case 0x89: return Allocate(machine_.Reg32(UC_X86_REG_EDX));
    case 0x8E: return Info(true);
    case 0x8F: return Reallocate(machine_.Reg32(UC_X86_REG_EBX));
    default:  // 10h-12h (upper memory blocks) and the rest
      Fail(kNotImplemented);
      return false;
  }
}

// 01h request and 02h release the HMA: there once A20 reaches RAM above
// 1 MiB, and free (DOS is not loaded there), so the first request of any
// size gets it.
bool Xms::Hma(uint8_t function) {
  if (machine_.ram_end() < kHmaEnd) return Fail(kNoHma);
  if (function == 0x01) {
    if (hma_taken_) return Fail(kHmaInUse);
    hma_taken_ = true;
    return Succeed();
  }
  if (!hma_taken_) return Fail(kHmaNotAllocated);
  hma_taken_ = false;
  return Succeed();
}

// 03h-07h: A20 is on for good, as with a DOS loaded high. Enabling
// succeeds; disabling answers "A20 still enabled" (94h), which the
// specification gives for a disable that leaves it on, so that a program
// that needs the wrap at 1 MiB is told; the local count is kept all the
// same. The query says on.
bool Xms::A20(uint8_t function) {
  switch (function) {
    case 0x03: return Succeed();
    case 0x04: return Fail(kA20StillEnabled);
    case 0x05: ++local_a20_; return Succeed();
    case 0x06:
      if (local_a20_ > 0) --local_a20_;
      return Fail(kA20StillEnabled);
    default: return Succeed();  // 07h: AX = 1, on
  }
}

// 08h: AX the largest free block, DX the total, in KiB (at most FFFFh);
// 88h: EAX and EDX whole, ECX the last byte of extended memory.
bool Xms::QueryFree(bool wide) {
  const uint32_t largest = memory_.LargestFree() / 1024, total = memory_.TotalFree() / 1024;
  if (wide) {
    machine_.SetReg32(UC_X86_REG_EAX, largest);
    machine_.SetReg32(UC_X86_REG_EDX, total);
    machine_.SetReg32(UC_X86_REG_ECX, std::max(memory_.end(), kExtendedStart + 1) - 1);
  } else {
    machine_.SetReg(UC_X86_REG_AX, Capped(largest));
    machine_.SetReg(UC_X86_REG_DX, Capped(total));
  }
  const uint16_t bx = uint16_t(machine_.Reg(UC_X86_REG_BX) & 0xFF00);
  machine_.SetReg(UC_X86_REG_BX, uint16_t(bx | (total == 0 ? kNoMemory : 0)));
  return true;
}

Xms::Handle* Xms::Named(uint16_t handle, uint8_t error) {
  if (handle == 0 || handle > kHandles || handles_[handle - 1].id == 0) {
    Fail(error);
    return nullptr;
  }
  return &handles_[handle - 1];
}

int Xms::FreeHandles() const {
  return int(std::count_if(std::begin(handles_), std::end(handles_),
                           [](const Handle& h) { return h.id == 0; }));
}

// 09h (DX KiB), 89h (EDX KiB): DX = the new block's handle.
bool Xms::Allocate(uint32_t kib) {
  Handle* free = std::find_if(std::begin(handles_), std::end(handles_),
                              [](const Handle& h) { return h.id == 0; });
  if (free == std::end(handles_)) return Fail(kNoHandles);
  const uint32_t id = kib > 0xFFFFFFFFu / 1024 ? 0 : memory_.Allocate(kib * 1024);
  if (id == 0) return Fail(kNoMemory);
  *free = {id, 0};
  Succeed();
  machine_.SetReg(UC_X86_REG_DX, uint16_t(free - handles_ + 1));
  return true;
}

// 0Ah: DX's block freed, unless it is locked.
bool Xms::FreeBlock() {
  Handle* h = Named(machine_.Reg(UC_X86_REG_DX), kBadHandle);
  if (!h) return true;
  if (h->locks > 0) return Fail(kLocked);
  memory_.Free(h->id);
  *h = {};
  return Succeed();
}

// 0Ch: DX's block locked, DX:BX its linear address; 0Dh: unlocked.
bool Xms::Lock(bool lock) {
  Handle* h = Named(machine_.Reg(UC_X86_REG_DX), kBadHandle);
  if (!h) return true;
  if (!lock) {
    if (h->locks == 0) return Fail(kNotLocked);
    --h->locks;
    return Succeed();
  }
  if (h->locks == 0xFF) return Fail(kLockOverflow);
  ++h->locks;
  const uint32_t base = memory_.Find(h->id)->base;
  machine_.SetReg(UC_X86_REG_AX, 1);
  machine_.SetReg(UC_X86_REG_DX, uint16_t(base >> 16));
  machine_.SetReg(UC_X86_REG_BX, uint16_t(base));
  return true;
}

// 0Eh: BH the lock count, BL the free handles, DX the size in KiB; 8Eh:
// CX the free handles, EDX the size.
bool Xms::Info(bool wide) {
  Handle* h = Named(machine_.Reg(UC_X86_REG_DX), kBadHandle);
  if (!h) return true;
  const uint32_t kib = (memory_.Find(h->id)->size + 1023) / 1024;
  const int free = FreeHandles();
  machine_.SetReg(UC_X86_REG_AX, 1);
  if (wide) {
    machine_.SetReg(UC_X86_REG_BX, uint16_t(h->locks << 8 | (machine_.Reg(UC_X86_REG_BX) & 0xFF)));
    machine_.SetReg(UC_X86_REG_CX, uint16_t(free));
    machine_.SetReg32(UC_X86_REG_EDX, kib);
  } else {
    machine_.SetReg(UC_X86_REG_BX, uint16_t(h->locks << 8 | free));
    machine_.SetReg(UC_X86_REG_DX, Capped(kib));
  }
  return true;
}

// 0Fh (BX KiB), 8Fh (EBX KiB): DX's block resized, unless it is locked; it
// may move, its contents kept.
bool Xms::Reallocate(uint32_t kib) {
  Handle* h = Named(machine_.Reg(UC_X86_REG_DX), kBadHandle);
  if (!h) return true;
  if (h->locks > 0) return Fail(kLocked);
  if (kib > 0xFFFFFFFFu / 1024) return Fail(kNoMemory);
  switch (memory_.Resize(h->id, kib * 1024, true)) {
    case ExtendedMemory::Resized::kDone: return Succeed();
    case ExtendedMemory::Resized::kNoRoom: return Fail(kNoMemory);
    case ExtendedMemory::Resized::kNoBlock: return Fail(kBadHandle);
  }
  return Fail(kBadHandle);
}

// One end of a move: the linear address of `length` bytes at `offset` in
// the block of `handle` (0: the real-mode address segment:offset, within
// what real mode reaches), or 0 and the error.
Xms::MoveEnd Xms::End(uint16_t handle, uint32_t offset, uint32_t length, bool source) {
  const uint8_t bad_offset = source ? kBadSourceOffset : kBadDestOffset;
  uint32_t base = 0, size = 0;
  if (handle == 0) {
    const uint32_t linear = (offset >> 16) * 16 + (offset & 0xFFFF);
    const uint32_t reach = std::max(kMemorySize, std::min(machine_.ram_end(), kHmaEnd));
    if (linear > reach) return {0, bad_offset};
    base = linear;
    size = reach - linear;
    offset = 0;
  } else if (handle > kHandles || handles_[handle - 1].id == 0) {
    return {0, source ? kBadSourceHandle : kBadDestHandle};
  } else {
    const ExtendedMemory::Block* block = memory_.Find(handles_[handle - 1].id);
    base = block->base;
    size = block->size;
  }
  if (offset > size) return {0, bad_offset};
  if (length > size - offset) return {0, kBadLength};
  return {base + offset, 0};
}

// The bytes of [at, at + length) are all RAM of one kind (conventional or
// extended): they can be copied as they lie in the machine's memory.
bool Xms::AllRam(uint32_t at, uint32_t length) const {
  return uint64_t(at) + length <= kRamEnd ||
         (at >= kExtendedStart && uint64_t(at) + length <= machine_.ram_end());
}

// 0Bh: the move that the block at DS:SI describes. The length must be
// even; overlapping ends are copied as if through a buffer. Bytes of the
// first megabyte that are not RAM read as the program reads them and take
// no writes.
bool Xms::Move() {
  MoveBlock m;
  const uint32_t at = machine_.Linear(UC_X86_REG_DS, machine_.Reg(UC_X86_REG_SI));
  machine_.ReadLinear(at, &m, sizeof m);
  const uint32_t length = hostdos::LoadDword(m.length);
  if (length % 2 != 0) return Fail(kBadLength);
  const MoveEnd from = End(hostdos::LoadWord(m.source_handle), hostdos::LoadDword(m.source_offset),
                           length, true);
  if (from.error) return Fail(from.error);
  const MoveEnd to = End(hostdos::LoadWord(m.dest_handle), hostdos::LoadDword(m.dest_offset),
                         length, false);
  if (to.error) return Fail(to.error);
  uint8_t* memory = machine_.memory();
  if (AllRam(from.linear, length) && AllRam(to.linear, length)) {
    std::memmove(memory + to.linear, memory + from.linear, length);
  } else {
    std::vector<uint8_t> copy(length);
    machine_.ReadLinear(from.linear, copy.data(), length);
    for (uint32_t i = 0; i < length; ++i)
      if (machine_.IsRam(to.linear + i)) memory[to.linear + i] = copy[i];
  }
  machine_.Written(to.linear, length);
  return Succeed();
}

}  // namespace dosrun
