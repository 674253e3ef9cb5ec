// The memory services 48h (allocate), 49h (free) and 4Ah (resize) over the
// chain of memory control blocks in the caller's memory (hostdos/arena.h).
#include <cstring>

#include "hostdos/arena.h"
#include "services/dos_state.h"

namespace hostdos {

bool LayArena(Memory& mem, const ArenaBlock* blocks, int count) {
  for (int i = 0; i < count; ++i) {
    const ArenaBlock& b = blocks[i];
    if (i + 1 < count && blocks[i + 1].mcb != uint32_t(b.mcb) + 1 + b.size) return false;
    uint8_t* at = mem.At(b.mcb, 0, sizeof(MemoryControlBlock));
    if (!at) return false;
    MemoryControlBlock mcb{};
    mcb.type = i + 1 == count ? kMcbLast : kMcbMiddle;
    StoreWord(mcb.owner, b.owner);
    StoreWord(mcb.size, b.size);
    for (size_t n = 0; b.name && n < sizeof mcb.name && b.name[n]; ++n)
      mcb.name[n] = uint8_t(b.name[n]);
    std::memcpy(at, &mcb, sizeof mcb);
  }
  return true;
}

namespace internal {
namespace {

// A header in the caller's memory, read and written in place.
struct Block {
  uint16_t seg = 0;  // of the header
  MemoryControlBlock* mcb = nullptr;

  uint16_t owner() const { return LoadWord(mcb->owner); }
  uint16_t size() const { return LoadWord(mcb->size); }
  bool last() const { return mcb->type == kMcbLast; }
  uint32_t next() const { return uint32_t(seg) + 1 + size(); }
  void set_owner(uint16_t v) { StoreWord(mcb->owner, v); }
  void set_size(uint16_t v) { StoreWord(mcb->size, v); }
};

// The header at seg, or false when it is not in memory or no header.
bool At(Memory& m, uint32_t seg, Block* b) {
  if (seg > 0xFFFF) return false;
  auto* p = reinterpret_cast<MemoryControlBlock*>(m.At(uint16_t(seg), 0, 16));
  if (!p || (p->type != kMcbMiddle && p->type != kMcbLast)) return false;
  *b = Block{uint16_t(seg), p};
  return true;
}

// Joins the free blocks that follow a free block b into it.
bool MergeFree(Memory& m, Block& b) {
  while (!b.last()) {
    Block n;
    if (!At(m, b.next(), &n)) return false;
    if (n.owner() != kMcbFree) break;
    const uint32_t joined = uint32_t(b.size()) + 1 + n.size();
    if (joined > 0xFFFF) break;
    b.mcb->type = n.mcb->type;
    b.set_size(uint16_t(joined));
  }
  return true;
}

// Cuts b to `size` paragraphs; what is left over becomes a free block
// after it (joined with a free block that follows).
void Split(Memory& m, Block& b, uint16_t size) {
  if (b.size() == size) return;
  const uint16_t rest = uint16_t(b.size() - size - 1);
  const uint32_t at = uint32_t(b.seg) + 1 + size;
  // A block that a program made to run past the first megabyte keeps its
  // size: no header can go there.
  auto* tail = at > 0xFFFF ? nullptr
                           : reinterpret_cast<MemoryControlBlock*>(m.At(uint16_t(at), 0, 16));
  if (!tail) return;
  std::memset(tail, 0, sizeof *tail);
  tail->type = b.mcb->type;
  StoreWord(tail->size, rest);
  b.mcb->type = kMcbMiddle;
  b.set_size(size);
  Block t{uint16_t(b.seg + 1 + size), tail};
  MergeFree(m, t);
}

// Walks the whole chain, joining free neighbours as DOS does; false when
// a header on the way is broken (error 7).
bool Walk(DosState& s, Memory& m) {
  Block b;
  if (!At(m, s.config.arena, &b)) return false;
  for (;;) {
    if (b.owner() == kMcbFree && !MergeFree(m, b)) return false;
    if (b.last()) return true;
    if (!At(m, b.next(), &b)) return false;
  }
}

// The block whose segment (the header's + 1) the caller named in ES.
bool Named(DosState& s, Memory& m, uint16_t es, Block* b) {
  if (es == 0 || es <= s.config.arena) return false;
  return At(m, es - 1u, b);
}

Outcome Allocate(DosState& s, Regs& r, Memory& m) {
  Block b;
  uint16_t largest = 0;
  At(m, s.config.arena, &b);
  for (;;) {
    if (b.owner() == kMcbFree) {
      if (b.size() >= r.bx) {
        Split(m, b, r.bx);
        b.set_owner(s.more.current_psp);
        r.ax = uint16_t(b.seg + 1);
        ClearCarry(r);
        return Outcome::kDone;
      }
      if (b.size() > largest) largest = b.size();
    }
    if (b.last() || !At(m, b.next(), &b)) break;
  }
  SetError(r, dos_error::kInsufficientMemory);
  r.bx = largest;
  return Outcome::kDone;
}

Outcome Resize(DosState& s, Regs& r, Memory& m) {
  Block b;
  if (!Named(s, m, r.es, &b)) {
    SetError(r, dos_error::kInvalidBlock);
    return Outcome::kDone;
  }
  // What the block can reach: itself and the free blocks after it.
  uint32_t room = b.size();
  Block n;
  if (!b.last() && At(m, b.next(), &n) && n.owner() == kMcbFree) {
    MergeFree(m, n);
    room += 1u + n.size();
  }
  if (r.bx > room) {
    SetError(r, dos_error::kInsufficientMemory);
    r.bx = uint16_t(room > 0xFFFF ? 0xFFFF : room);
    return Outcome::kDone;
  }
  if (room != b.size()) {  // take the free block in, then give back the rest
    b.mcb->type = n.mcb->type;
    b.set_size(uint16_t(room));
  }
  Split(m, b, r.bx);
  ClearCarry(r);
  return Outcome::kDone;
}

// Every memory service first walks the chain: false when there is no
// arena or it is broken, the failure already in r.
bool ArenaReady(DosState& s, Regs& r, Memory& m) {
  if (s.config.arena == 0) {
    SetError(r, dos_error::kInsufficientMemory);
    if (r.ah() == 0x48) r.bx = 0;
    return false;
  }
  if (!Walk(s, m)) {
    SetError(r, dos_error::kArenaDestroyed);
    return false;
  }
  return true;
}

}  // namespace

bool ArenaWhole(DosState& s, Memory& m) { return s.config.arena != 0 && Walk(s, m); }

uint16_t LargestFree(DosState& s, Memory& m, uint16_t* size) {
  Block b;
  uint16_t best = 0;
  *size = 0;
  if (!At(m, s.config.arena, &b)) return 0;
  for (;;) {
    if (b.owner() == kMcbFree && (best == 0 || b.size() > *size)) {
      best = uint16_t(b.seg + 1);
      *size = b.size();
    }
    if (b.last() || !At(m, b.next(), &b)) return best;
  }
}

bool TakeBlock(Memory& m, uint16_t seg, uint16_t paragraphs, uint16_t owner) {
  Block b;
  if (!At(m, seg - 1u, &b) || b.owner() != kMcbFree || b.size() < paragraphs) return false;
  Split(m, b, paragraphs);
  b.set_owner(owner);
  return true;
}

void SetOwner(Memory& m, uint16_t seg, uint16_t owner) {
  Block b;
  if (At(m, seg - 1u, &b)) b.set_owner(owner);
}

void FreeOwnedBy(DosState& s, Memory& m, uint16_t owner) {
  Block b;
  if (!At(m, s.config.arena, &b)) return;
  for (;;) {
    if (b.owner() == owner) b.set_owner(kMcbFree);
    if (b.last() || !At(m, b.next(), &b)) break;
  }
  Walk(s, m);
}

Outcome AllocateMemory(DosState& s, Regs& r, Memory& m) {
  if (!ArenaReady(s, r, m)) return Outcome::kDone;
  return Allocate(s, r, m);
}

Outcome FreeMemory(DosState& s, Regs& r, Memory& m) {
  if (!ArenaReady(s, r, m)) return Outcome::kDone;
  Block b;
  if (!Named(s, m, r.es, &b)) {
    SetError(r, dos_error::kInvalidBlock);
    return Outcome::kDone;
  }
  b.set_owner(kMcbFree);
  ClearCarry(r);
  return Outcome::kDone;
}

Outcome ResizeMemory(DosState& s, Regs& r, Memory& m) {
  if (!ArenaReady(s, r, m)) return Outcome::kDone;
  return Resize(s, r, m);
}

}  // namespace internal
}  // namespace hostdos
