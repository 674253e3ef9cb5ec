// The volume's directories: the root (0, its fixed area) and
// subdirectories (named by their first cluster: a chain of clusters of
// entries), their slots, lookup by name, the normal FCB search, and a slot
// for a new entry.
#include <cstring>

#include "dos_name.h"
#include "fat/fat_volume.h"

namespace hostdos::internal {
namespace {

bool SameName(const DirEntry& e, const uint8_t name[kDirNameLength]) {
  uint8_t own[kDirNameLength];
  NameOfEntry(e, own);
  return std::memcmp(own, name, kDirNameLength) == 0;
}

bool EntryMatches(const DirEntry& e, const uint8_t pattern[kDirNameLength]) {
  uint8_t own[kDirNameLength];
  NameOfEntry(e, own);
  return MatchesPattern(pattern, own);
}

// A normal FCB search finds normal, read-only and archive files only.
constexpr uint8_t kNotNormal = file_attribute::kHidden | file_attribute::kSystem |
                               file_attribute::kLabel | file_attribute::kDirectory;

}  // namespace

// Where slot `slot` of directory `dir` lies, and the end of the run of
// entries it is in (the root's end, or its cluster's). kNotFound: the
// directory has no such slot.
FatResult FatVolume::SlotAt(uint16_t dir, uint32_t slot, off_t* at, off_t* run_end) {
  constexpr off_t kEntry = sizeof(DirEntry);
  if (dir == 0) {
    if (slot >= root_entries_) return FatResult::kNotFound;
    *at = root_ + off_t(slot) * kEntry;
    *run_end = root_ + off_t(root_entries_) * kEntry;
    return FatResult::kOk;
  }
  const uint32_t per_cluster = cluster_bytes_ / kEntry;
  const uint32_t index = slot / per_cluster;
  // No directory holds more than 65,536 entries: a chain beyond that loops.
  if (slot >= 65536 || index >= clusters_) return FatResult::kCorrupt;
  uint16_t c, last;
  FatResult r = Seek(dir, index, dir_walk_, &c, &last);
  if (r != FatResult::kOk) return r;
  if (c == 0) return FatResult::kNotFound;
  *at = ClusterOffset(c) + off_t(slot % per_cluster) * kEntry;
  *run_end = ClusterOffset(c) + cluster_bytes_;
  return FatResult::kOk;
}

FatResult FatVolume::ReadEntry(uint16_t dir, uint32_t slot, DirEntry* entry) {
  off_t at, run_end;
  FatResult r = SlotAt(dir, slot, &at, &run_end);
  if (r != FatResult::kOk) return r;
  if (dir_chunk_at_ < 0 || at < dir_chunk_at_ ||
      at + off_t(sizeof *entry) > dir_chunk_at_ + off_t(dir_chunk_len_)) {
    // The entries from this one to the end of its run (a chunk at most).
    dir_chunk_len_ = size_t(run_end - at < off_t(kDirChunk) ? run_end - at : off_t(kDirChunk));
    dir_chunk_at_ = -1;
    r = PRead(at, dir_chunk_, dir_chunk_len_);
    if (r != FatResult::kOk) return r;
    dir_chunk_at_ = at;
  }
  std::memcpy(entry, dir_chunk_ + (at - dir_chunk_at_), sizeof *entry);
  return FatResult::kOk;
}

FatResult FatVolume::WriteEntry(uint16_t dir, uint32_t slot, const DirEntry& entry) {
  off_t at, run_end;
  FatResult r = SlotAt(dir, slot, &at, &run_end);
  if (r == FatResult::kNotFound) r = FatResult::kCorrupt;
  if (r != FatResult::kOk) return r;
  return PWrite(at, &entry, sizeof entry);  // PWrite drops a chunk it overlaps
}

FatResult FatVolume::Lookup(const uint8_t name[11], uint32_t* slot, DirEntry* entry,
                            uint16_t dir) {
  for (uint32_t i = 0;; ++i) {
    FatResult r = ReadEntry(dir, i, entry);
    if (r == FatResult::kNotFound) break;
    if (r != FatResult::kOk) return r;
    if (entry->name[0] == kEntryEnd) break;
    if (entry->name[0] == kEntryFree || entry->attr == file_attribute::kLongName) continue;
    if (entry->attr & file_attribute::kLabel) continue;
    if (SameName(*entry, name)) {
      *slot = i;
      return FatResult::kOk;
    }
  }
  return FatResult::kNotFound;
}

FatResult FatVolume::Search(const uint8_t pattern[11], uint32_t from, uint32_t* slot,
                            DirEntry* entry, uint16_t dir) {
  for (uint32_t i = from;; ++i) {
    FatResult r = ReadEntry(dir, i, entry);
    if (r == FatResult::kNotFound) break;  // past the directory's last slot
    if (r != FatResult::kOk) return r;
    if (entry->name[0] == kEntryEnd) break;
    if (entry->name[0] == kEntryFree || (entry->attr & kNotNormal)) continue;
    if (EntryMatches(*entry, pattern)) {
      *slot = i;
      return FatResult::kOk;
    }
  }
  return FatResult::kNotFound;
}

FatResult FatVolume::OpenDirectory(const uint8_t name[11], uint16_t parent, uint16_t* dir) {
  DirEntry e;
  uint32_t slot;
  FatResult r = Lookup(name, &slot, &e, parent);
  if (r != FatResult::kOk) return r;
  if (!(e.attr & file_attribute::kDirectory)) return FatResult::kNotFound;
  const uint16_t start = LoadWord(e.cluster);
  if (start < 2 || start > clusters_ + 1) return FatResult::kCorrupt;
  *dir = start;
  return FatResult::kOk;
}

// The first free or deleted slot. A full subdirectory grows by a cluster
// of free entries; a full root directory is access denied.
FatResult FatVolume::FreeSlot(uint16_t dir, uint32_t* slot) {
  DirEntry e;
  for (uint32_t i = 0;; ++i) {
    FatResult r = ReadEntry(dir, i, &e);
    if (r == FatResult::kNotFound) {
      if (dir == 0) return FatResult::kAccessDenied;
      *slot = i;
      return Grow(dir, i);
    }
    if (r != FatResult::kOk) return r;
    if (e.name[0] == kEntryEnd || e.name[0] == kEntryFree) {
      *slot = i;
      return FatResult::kOk;
    }
  }
}

// A cluster of free entries after the last of the directory that has
// `slots` slots (its chain's clusters all full): zeroed while it is still
// free, then marked and linked.
FatResult FatVolume::Grow(uint16_t dir, uint32_t slots) {
  uint16_t beyond, last;
  FatResult r = Seek(dir, slots / (cluster_bytes_ / sizeof(DirEntry)), dir_walk_, &beyond, &last);
  if (r != FatResult::kOk) return r;
  if (beyond != 0 || last == 0) return FatResult::kCorrupt;  // not where the chain ends
  const uint32_t c = FindFree();
  if (c > clusters_ + 1) return FatResult::kAccessDenied;  // the disk is full
  static const uint8_t kZeros[kDirChunk] = {};
  for (uint32_t done = 0; r == FatResult::kOk && done < cluster_bytes_; done += kDirChunk) {
    const uint32_t n = cluster_bytes_ - done < kDirChunk ? cluster_bytes_ - done : kDirChunk;
    r = PWrite(ClusterOffset(uint16_t(c)) + done, kZeros, n);
  }
  if (r == FatResult::kOk) r = MarkEnd(c);
  if (r == FatResult::kOk) r = SetEntry(last, uint16_t(c));
  return r;
}

}  // namespace hostdos::internal
