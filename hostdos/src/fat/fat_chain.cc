// The FAT: entries (every copy kept equal), links checked as they are
// followed, whole chains, first-fit allocation, and Seek, the walk to the
// cluster at an index of a chain that files and directories share. Three
// other walks have other ends: ChainLength checks a whole chain (FreeChain
// then follows it), WriteInChain follows a run of neighbouring clusters, and
// a cut (Truncate) follows a chain ChainLength has checked.
#include "fat/fat_volume.h"

namespace hostdos::internal {

uint16_t FatVolume::FatEntry(uint32_t c) const {
  if (fat_bits_ == 16) return LoadWord(fat_bytes_ + 2 * c);
  const uint16_t w = LoadWord(fat_bytes_ + c + c / 2);
  return c & 1 ? uint16_t(w >> 4) : uint16_t(w & 0x0FFF);
}

size_t FatVolume::PutEntry(uint32_t c, uint16_t v) {
  // Every change of an entry passes here, so the count of free ones follows it.
  if (free_known_) {
    const bool was_free = FatEntry(c) == 0;
    if (was_free != (v == 0)) free_count_ = was_free ? free_count_ - 1 : free_count_ + 1;
  }
  size_t at;
  if (fat_bits_ == 16) {
    at = 2 * c;
    StoreWord(fat_bytes_ + at, v);
  } else {
    at = c + c / 2;
    uint16_t w = LoadWord(fat_bytes_ + at);
    w = c & 1 ? uint16_t((w & 0x000F) | (v << 4)) : uint16_t((w & 0xF000) | (v & 0x0FFF));
    StoreWord(fat_bytes_ + at, w);
  }
  if (v == 0 && c < free_hint_) free_hint_ = c;
  return at;
}

FatResult FatVolume::WriteFat(int copy, size_t at, size_t len) {
  return PWrite(fat_ + fat_stride_ * copy + off_t(at), fat_bytes_ + at, len);
}

FatResult FatVolume::SetEntry(uint32_t c, uint16_t v) {
  const size_t at = PutEntry(c, v);
  // The same two bytes in every copy, the first first: the copies stay equal.
  for (int i = 0; i < fat_copies_; ++i) {
    FatResult r = WriteFat(i, at, 2);
    if (r != FatResult::kOk) return r;
  }
  return FatResult::kOk;
}

// The entry of cluster c as a link: a next cluster or an end mark. Free,
// reserved, bad and out-of-range values in a chain are corruption.
FatResult FatVolume::Next(uint32_t c, uint16_t* next) const {
  if (c < 2 || c > clusters_ + 1) return FatResult::kCorrupt;
  const uint16_t v = FatEntry(c);
  *next = v;
  if (IsEnd(v)) return FatResult::kOk;
  if (v < 2 || v == marks_.bad || v > clusters_ + 1) return FatResult::kCorrupt;
  return FatResult::kOk;
}

// The number of clusters of the chain from start; a chain longer than the
// volume has clusters loops.
FatResult FatVolume::ChainLength(uint16_t start, uint32_t* clusters) const {
  *clusters = 0;
  if (start == 0) return FatResult::kOk;
  uint32_t c = start;
  for (uint32_t n = 1;; ++n) {
    if (n > clusters_) return FatResult::kCorrupt;
    uint16_t next;
    FatResult r = Next(c, &next);
    if (r != FatResult::kOk) return r;
    if (IsEnd(next)) {
      *clusters = n;
      return FatResult::kOk;
    }
    c = next;
  }
}

// Frees the chain from start, after checking all of it: a bad chain is
// refused before anything changes. The entries go in batches, each run of
// near ones in one write per copy; stopped on the way, the rest of the
// chain is lost clusters (nothing names it any more).
FatResult FatVolume::FreeChain(uint16_t start) {
  uint32_t n;
  FatResult r = ChainLength(start, &n);
  uint16_t batch[kNewClusters];
  uint32_t c = start;
  for (uint32_t i = 0; r == FatResult::kOk && i < n;) {
    uint32_t k = 0;
    for (; k < kNewClusters && i < n; ++k, ++i) {
      batch[k] = uint16_t(c);
      c = FatEntry(c);
      PutEntry(batch[k], 0);
    }
    r = WriteChain(batch, k);
  }
  return r;
}

// First fit: the lowest free cluster; cluster_count()+2 when there is none.
uint32_t FatVolume::FindFree() {
  if (free_known_ && free_count_ == 0) return clusters_ + 2;
  uint32_t c = free_hint_;
  while (c <= clusters_ + 1 && FatEntry(c) != 0) ++c;
  free_hint_ = c;
  return c;
}

uint32_t FatVolume::TakeClusters(uint32_t want, uint16_t* got) {
  uint32_t n = 0;
  for (; n < want; ++n) {
    const uint32_t c = FindFree();
    if (c > clusters_ + 1) break;
    PutEntry(c, marks_.end);
    if (n > 0) PutEntry(got[n - 1], uint16_t(c));
    got[n] = uint16_t(c);
  }
  return n;
}

void FatVolume::GiveBack(const uint16_t* got, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) PutEntry(got[i], 0);
}

// The bytes of the FAT that hold cluster c's entry begin here (2 of them).
size_t FatVolume::EntryByte(uint32_t c) const { return fat_bits_ == 16 ? 2 * c : c + c / 2; }

FatResult FatVolume::WriteChain(const uint16_t* got, uint32_t n) {
  // Entries of neighbouring clusters share bytes (FAT12) or lie close:
  // entries that follow on less than a sector apart are one write, the
  // bytes between them written as they already are.
  for (int copy = 0; copy < fat_copies_; ++copy) {
    uint32_t i = 0;
    while (i < n) {
      const size_t from = EntryByte(got[i]);
      size_t to = from + 2;
      uint32_t j = i + 1;
      for (; j < n && EntryByte(got[j]) >= from && EntryByte(got[j]) < to + sector_bytes_; ++j)
        if (EntryByte(got[j]) + 2 > to) to = EntryByte(got[j]) + 2;
      FatResult r = WriteFat(copy, from, to - from);
      if (r != FatResult::kOk) return r;
      i = j;
    }
  }
  return FatResult::kOk;
}

FatResult FatVolume::Seek(uint16_t start, uint32_t index, ChainCursor& cursor,
                          uint16_t* cluster, uint16_t* last) {
  *cluster = 0;
  *last = 0;
  uint32_t i = 0;
  uint16_t c = start;
  if (cursor.start == start && cursor.cluster != 0 && cursor.index <= index) {
    i = cursor.index;
    c = cursor.cluster;
  }
  while (i < index) {
    uint16_t next;
    FatResult r = Next(c, &next);
    if (r != FatResult::kOk) return r;
    if (IsEnd(next)) {
      cursor = {start, i, c};
      *last = c;
      return FatResult::kOk;
    }
    c = next;
    if (++i > clusters_) return FatResult::kCorrupt;  // it loops
  }
  if (c < 2 || c > clusters_ + 1) return FatResult::kCorrupt;
  cursor = {start, i, c};
  *cluster = c;
  return FatResult::kOk;
}

uint32_t FatVolume::FreeClusters() const {
  if (!free_known_) {
    free_count_ = CountFree();
    free_known_ = true;
  }
  return free_count_;
}

uint32_t FatVolume::CountFree() const {
  uint32_t n = 0;
  for (uint32_t c = 2; c <= clusters_ + 1; ++c) n += FatEntry(c) == 0;
  return n;
}

}  // namespace hostdos::internal
