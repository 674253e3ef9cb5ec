// A FAT12 or FAT16 volume in a disk image, read and written as DOS does.
// Only bytes that a call changes are written, and each is written through
// (pwrite) before the call returns; nothing outside the volume is touched.
#include "fat_volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dos_name.h"
#include "dos_time.h"
#include "host_fd.h"

namespace hostdos::internal {
namespace {

constexpr uint32_t kFat12Limit = 4085;   // fewer data clusters: FAT12
constexpr uint32_t kFat16Limit = 65525;  // fewer data clusters: FAT16

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// One line for the reason of a refusal; the format takes up to two
// unsigned longs (a plain text takes none).
bool Refuse(char* why, size_t len, const char* format, unsigned long a = 0,
            unsigned long b = 0) {
  if (std::strchr(format, '%')) std::snprintf(why, len, format, a, b);
  else std::snprintf(why, len, "%s", format);
  return false;
}

// An entry's name in directory form as a name compares: a first byte 05h
// stands for E5h.
void NameOf(const DirEntry& e, uint8_t out[kDirNameLength]) {
  static_assert(offsetof(DirEntry, name) == 0 && offsetof(DirEntry, ext) == 8 &&
                offsetof(DirEntry, attr) == kDirNameLength);
  std::memcpy(out, &e, kDirNameLength);
  if (out[0] == kEntryE5) out[0] = kEntryFree;
}

bool SameName(const DirEntry& e, const uint8_t name[kDirNameLength]) {
  uint8_t own[kDirNameLength];
  NameOf(e, own);
  return std::memcmp(own, name, kDirNameLength) == 0;
}

bool EntryMatches(const DirEntry& e, const uint8_t pattern[kDirNameLength]) {
  uint8_t own[kDirNameLength];
  NameOf(e, own);
  return MatchesPattern(pattern, own);
}

// A normal FCB search finds normal, read-only and archive files only.
constexpr uint8_t kNotNormal = kAttrHidden | kAttrSystem | kAttrLabel | kAttrDirectory;

// The one partition of a master boot record that holds a FAT12 or FAT16
// volume; false when sector 0 is no such MBR.
bool OnePartition(const uint8_t* sector0, uint32_t* first, uint32_t* count) {
  int found = 0;
  for (int i = 0; i < 4; ++i) {
    PartitionSlot p;
    std::memcpy(&p, sector0 + kPartitionTable + 16 * i, sizeof p);
    if (p.boot_flag != 0 && p.boot_flag != 0x80) return false;
    if (p.type == 0) continue;
    const bool fat = p.type == 0x01 || p.type == 0x04 || p.type == 0x06 || p.type == 0x0E;
    if (!fat || ++found > 1) return false;
    *first = Le32(p.first_sector);
    *count = Le32(p.sector_count);
  }
  return found == 1 && *first != 0 && *count != 0;
}

}  // namespace

// ---- Opening ---------------------------------------------------------------

bool FatVolume::Open(const char* path, bool write_protect, char* why, size_t why_len) {
  Close();
  struct stat st;
  if (stat(path, &st) != 0) return Refuse(why, why_len, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Refuse(why, why_len, "not a regular file");
  read_only_ = write_protect || (st.st_mode & 0222) == 0;
  int fd = -1;
  if (!read_only_) {
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) read_only_ = true;
  }
  if (fd < 0) fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  fd_ = AboveStandard(fd);
  if (fd_ < 0) return Refuse(why, why_len, std::strerror(errno));
  bool ok = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) Refuse(why, why_len, "not a regular file");
  // One writer at a time, as mtools keeps it: a program that has the image
  // open for writing holds it exclusively, readers share it.
  if (ok && flock(fd_, (read_only_ ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    ok = false;
    Refuse(why, why_len, errno == EWOULDBLOCK ? "in use by another program (locked)"
                                              : std::strerror(errno));
  }
  if (ok) ok = FindVolume(st.st_size, why, why_len);
  if (ok) ok = LoadFat(why, why_len);
  if (!ok) Close();
  return ok;
}

// The volume: sector 0 itself, or the one FAT partition of an MBR there.
bool FatVolume::FindVolume(off_t image_size, char* why, size_t why_len) {
  uint8_t sector0[512];
  if (pread(fd_, sector0, sizeof sector0, 0) != ssize_t(sizeof sector0))
    return Refuse(why, why_len, "%lu bytes: shorter than a boot sector (512)",
                  static_cast<unsigned long>(image_size));
  if (sector0[0x1FE] != 0x55 || sector0[0x1FF] != 0xAA)
    return Refuse(why, why_len, "no boot sector: no signature 55h AAh at 1FEh");
  BootSector b;
  std::memcpy(&b, sector0, sizeof b);
  if (Validate(b, 0, image_size, why, why_len)) return true;
  uint32_t first = 0, count = 0;
  if (!OnePartition(sector0, &first, &count)) return false;  // why: the plain volume's
  const off_t base = off_t(first) * 512;
  const off_t end = base + off_t(count) * 512;
  if (pread(fd_, &b, sizeof b, base) != ssize_t(sizeof b))
    return Refuse(why, why_len, "the partition at sector %lu lies outside the image", first);
  char inner[160];
  if (Validate(b, base, end < image_size ? end : image_size, inner, sizeof inner)) return true;
  std::snprintf(why, why_len, "partition at sector %lu: %s", static_cast<unsigned long>(first),
                inner);
  return false;
}

// The BPB at image offset base, for a volume that must end by `limit`.
bool FatVolume::Validate(const BootSector& b, off_t base, off_t limit, char* why, size_t len) {
  const uint32_t bps = Le16(b.bytes_per_sector);
  const uint32_t spc = b.sectors_per_cluster;
  const uint32_t reserved = Le16(b.reserved_sectors);
  const uint32_t fats = b.fat_count;
  const uint32_t root = Le16(b.root_entries);
  const uint32_t spf = Le16(b.sectors_per_fat);
  const uint32_t total =
      Le16(b.total_sectors16) ? Le16(b.total_sectors16) : Le32(b.total_sectors32);
  if (!PowerOfTwo(bps) || bps < 512 || bps > 32768)
    return Refuse(why, len, "bytes per sector %lu is not a power of two from 512 to 32768", bps);
  if (!PowerOfTwo(spc)) return Refuse(why, len, "sectors per cluster %lu is not a power of two", spc);
  if (reserved == 0) return Refuse(why, len, "no reserved sector (the boot sector is one)");
  if (fats == 0) return Refuse(why, len, "no FAT (FAT count 0)");
  if (spf == 0) return Refuse(why, len, "sectors per FAT is 0: a FAT32 volume, not FAT12 or FAT16");
  if (root == 0) return Refuse(why, len, "no root directory entries");
  if (b.media != 0xF0 && b.media < 0xF8)
    return Refuse(why, len, "media byte %02lXh is not F0h or F8h-FFh", b.media);
  if (total == 0) return Refuse(why, len, "total sectors is 0");
  const uint32_t root_sectors = (root * 32 + bps - 1) / bps;
  const uint64_t meta = uint64_t(reserved) + uint64_t(fats) * spf + root_sectors;
  if (meta >= total)
    return Refuse(why, len, "no data area: %lu sectors before it, %lu in all",
                  static_cast<unsigned long>(meta), total);
  const uint32_t clusters = uint32_t((total - meta) / spc);
  if (clusters == 0) return Refuse(why, len, "no data cluster");
  if (clusters >= kFat16Limit)
    return Refuse(why, len, "%lu data clusters: a FAT32 volume, not FAT12 or FAT16", clusters);
  const int bits = clusters < kFat12Limit ? 12 : 16;
  const uint32_t used = bits == 12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
  if (used > uint64_t(spf) * bps)
    return Refuse(why, len, "a FAT of %lu sectors cannot hold %lu clusters", spf, clusters);
  const uint64_t bytes = uint64_t(total) * bps;
  if (base + off_t(bytes) > limit)
    return Refuse(why, len, "the volume needs %lu bytes, the image holds %lu",
                  static_cast<unsigned long>(bytes), static_cast<unsigned long>(limit - base));
  fat_bits_ = bits;
  clusters_ = clusters;
  cluster_bytes_ = spc * bps;
  root_entries_ = root;
  end_mark_ = bits == 12 ? 0xFF8 : 0xFFF8;
  bad_mark_ = bits == 12 ? 0xFF7 : 0xFFF7;
  fat_ = base + off_t(reserved) * bps;
  fat_stride_ = off_t(spf) * bps;
  fat_copies_ = int(fats);
  root_ = fat_ + fat_stride_ * fats;
  data_ = root_ + off_t(root_sectors) * bps;
  fat_used_ = used;
  return true;
}

bool FatVolume::LoadFat(char* why, size_t len) {
  if (PRead(fat_, fat_bytes_, fat_used_) != FatResult::kOk)
    return Refuse(why, len, "the first FAT cannot be read");
  free_hint_ = 2;
  dir_chunk_at_ = -1;
  walk_dir_ = 0;
  return true;
}

void FatVolume::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  dir_chunk_at_ = -1;
}

// ---- Host I/O ----------------------------------------------------------------

FatResult FatVolume::PRead(off_t at, void* buf, size_t len) const {
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = pread(fd_, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FatResult::kReadFault;  // an error, or the image shrank
    p += n;
    at += n;
    len -= size_t(n);
  }
  return FatResult::kOk;
}

FatResult FatVolume::PWrite(off_t at, const void* buf, size_t len) {
  if (read_only_) return FatResult::kWriteProtected;
  if (dir_chunk_at_ >= 0 && at < dir_chunk_at_ + off_t(dir_chunk_len_) &&
      at + off_t(len) > dir_chunk_at_)
    dir_chunk_at_ = -1;  // what the chunk holds is changing
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  while (len > 0) {
    ssize_t n = pwrite(fd_, p, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EROFS) return FatResult::kWriteProtected;
    if (n <= 0) return FatResult::kWriteFault;
    p += n;
    at += n;
    len -= size_t(n);
  }
  return FatResult::kOk;
}

// ---- FAT entries and chains ---------------------------------------------------

uint16_t FatVolume::Entry(uint32_t c) const {
  if (fat_bits_ == 16) return Le16(fat_bytes_ + 2 * c);
  const uint16_t w = Le16(fat_bytes_ + c + c / 2);
  return c & 1 ? uint16_t(w >> 4) : uint16_t(w & 0x0FFF);
}

FatResult FatVolume::SetEntry(uint32_t c, uint16_t v) {
  size_t at;
  if (fat_bits_ == 16) {
    at = 2 * c;
    PutLe16(fat_bytes_ + at, v);
  } else {
    at = c + c / 2;
    uint16_t w = Le16(fat_bytes_ + at);
    w = c & 1 ? uint16_t((w & 0x000F) | (v << 4)) : uint16_t((w & 0xF000) | (v & 0x0FFF));
    PutLe16(fat_bytes_ + at, w);
  }
  if (v == 0 && c < free_hint_) free_hint_ = c;
  // The same two bytes in every copy: the copies stay equal.
  for (int i = 0; i < fat_copies_; ++i) {
    FatResult r = PWrite(fat_ + fat_stride_ * i + off_t(at), fat_bytes_ + at, 2);
    if (r != FatResult::kOk) return r;
  }
  return FatResult::kOk;
}

// The entry of cluster c as a link: a next cluster or an end mark. Free,
// reserved, bad and out-of-range values in a chain are corruption.
FatResult FatVolume::Next(uint32_t c, uint16_t* next) const {
  if (c < 2 || c > clusters_ + 1) return FatResult::kCorrupt;
  const uint16_t v = Entry(c);
  *next = v;
  if (IsEnd(v)) return FatResult::kOk;
  if (v < 2 || v == bad_mark_ || v > clusters_ + 1) return FatResult::kCorrupt;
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
// refused before anything changes.
FatResult FatVolume::FreeChain(uint16_t start) {
  uint32_t n;
  FatResult r = ChainLength(start, &n);
  uint32_t c = start;
  for (uint32_t i = 0; r == FatResult::kOk && i < n; ++i) {
    const uint16_t next = Entry(c);
    r = SetEntry(c, 0);
    c = next;
  }
  return r;
}

// First fit: the lowest free cluster; cluster_count()+2 when there is none.
uint32_t FatVolume::FindFree() {
  uint32_t c = free_hint_;
  while (c <= clusters_ + 1 && Entry(c) != 0) ++c;
  free_hint_ = c;
  return c;
}

// The lowest free cluster, marked as the end of the chain, then linked
// after `last` (0: it starts a chain). kOk with *got 0: the disk is full.
FatResult FatVolume::Allocate(uint16_t last, uint16_t* got) {
  *got = 0;
  const uint32_t c = FindFree();
  if (c > clusters_ + 1) return FatResult::kOk;
  FatResult r = SetEntry(c, fat_bits_ == 12 ? 0x0FFF : 0xFFFF);
  if (r == FatResult::kOk && last != 0) r = SetEntry(last, uint16_t(c));
  if (r == FatResult::kOk) *got = uint16_t(c);
  return r;
}

// The cluster at `index` in the file's chain. *cluster 0: the chain ends
// just before it, after *last (0 when the file has no cluster).
FatResult FatVolume::ClusterAt(FatFile& f, uint32_t index, uint16_t* cluster, uint16_t* last) {
  *cluster = 0;
  *last = 0;
  if (f.start == 0) return index == 0 ? FatResult::kOk : FatResult::kCorrupt;
  uint32_t i = 0;
  uint16_t c = f.start;
  if (f.hint_cluster != 0 && f.hint_index <= index) {
    i = f.hint_index;
    c = f.hint_cluster;
  }
  while (i < index) {
    uint16_t next;
    FatResult r = Next(c, &next);
    if (r != FatResult::kOk) return r;
    if (IsEnd(next)) {
      if (i + 1 != index) return FatResult::kCorrupt;  // shorter than the file
      *last = c;
      return FatResult::kOk;
    }
    c = next;
    if (++i > clusters_) return FatResult::kCorrupt;
  }
  if (c < 2 || c > clusters_ + 1) return FatResult::kCorrupt;
  f.hint_index = i;
  f.hint_cluster = c;
  *cluster = c;
  return FatResult::kOk;
}

uint32_t FatVolume::FreeClusters() const {
  uint32_t n = 0;
  for (uint32_t c = 2; c <= clusters_ + 1; ++c) n += Entry(c) == 0;
  return n;
}

// ---- Directories -----------------------------------------------------------------
// A directory is the root (0: its fixed area) or a subdirectory (its first
// cluster: a chain of clusters of entries).

// Where slot `slot` of directory `dir` lies, and the end of the run of
// entries it is in (the root's end, or its cluster's). kNotFound: the
// directory has no such slot.
FatResult FatVolume::SlotAt(uint16_t dir, uint32_t slot, off_t* at, off_t* run_end) {
  if (dir == 0) {
    if (slot >= root_entries_) return FatResult::kNotFound;
    *at = root_ + off_t(slot) * 32;
    *run_end = root_ + off_t(root_entries_) * 32;
    return FatResult::kOk;
  }
  const uint32_t per_cluster = cluster_bytes_ / 32;
  const uint32_t index = slot / per_cluster;
  // No directory holds more than 65,536 entries: a chain beyond that loops.
  if (slot >= 65536 || index >= clusters_) return FatResult::kCorrupt;
  uint32_t i = 0;
  uint16_t c = dir;
  if (walk_dir_ == dir && walk_index_ <= index) {
    i = walk_index_;
    c = walk_cluster_;
  }
  if (c < 2 || c > clusters_ + 1) return FatResult::kCorrupt;
  for (; i < index; ++i) {
    uint16_t next;
    FatResult r = Next(c, &next);
    if (r != FatResult::kOk) return r;
    if (IsEnd(next)) return FatResult::kNotFound;
    c = next;
  }
  walk_dir_ = dir;
  walk_index_ = i;
  walk_cluster_ = c;
  *at = ClusterOffset(c) + off_t(slot % per_cluster) * 32;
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
    if (entry->name[0] == kEntryFree || entry->attr == kAttrLongName) continue;
    if (entry->attr & kAttrLabel) continue;
    if (SameName(*entry, name)) {
      *slot = i;
      return FatResult::kOk;
    }
  }
  return FatResult::kNotFound;
}

FatResult FatVolume::Search(const uint8_t pattern[11], uint32_t from, uint32_t* slot,
                            DirEntry* entry) {
  for (uint32_t i = from; i < root_entries_; ++i) {
    FatResult r = ReadEntry(0, i, entry);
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
  if (!(e.attr & kAttrDirectory)) return FatResult::kNotFound;
  const uint16_t start = Le16(e.cluster);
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
// `slots` slots: zeroed while it is still free, then marked and linked.
FatResult FatVolume::Grow(uint16_t dir, uint32_t slots) {
  off_t at, run_end;
  FatResult r = SlotAt(dir, slots - 1, &at, &run_end);  // walks to the last cluster
  if (r != FatResult::kOk) return r;
  const uint16_t last = walk_cluster_;
  const uint32_t c = FindFree();
  if (c > clusters_ + 1) return FatResult::kAccessDenied;  // the disk is full
  static const uint8_t kZeros[kDirChunk] = {};
  for (uint32_t done = 0; r == FatResult::kOk && done < cluster_bytes_; done += kDirChunk) {
    const uint32_t n = cluster_bytes_ - done < kDirChunk ? cluster_bytes_ - done : kDirChunk;
    r = PWrite(ClusterOffset(uint16_t(c)) + done, kZeros, n);
  }
  if (r == FatResult::kOk) r = SetEntry(c, fat_bits_ == 12 ? 0x0FFF : 0xFFFF);
  if (r == FatResult::kOk) r = SetEntry(last, uint16_t(c));
  return r;
}

// ---- Files ----------------------------------------------------------------------

FatResult FatVolume::Create(const uint8_t name[11], uint8_t attr, FatFile* file, uint16_t dir) {
  if (read_only_) return FatResult::kWriteProtected;
  DirEntry e;
  uint32_t slot;
  FatResult r = Lookup(name, &slot, &e, dir);
  uint16_t old_start = 0;
  if (r == FatResult::kOk) {
    if (e.attr & (kAttrReadOnly | kAttrDirectory)) return FatResult::kAccessDenied;
    old_start = Le16(e.cluster);
    uint32_t n;
    r = ChainLength(old_start, &n);  // a bad chain is refused before any change
  } else if (r == FatResult::kNotFound) {
    r = FreeSlot(dir, &slot);
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name, 8);
    std::memcpy(e.ext, name + 8, 3);
    if (e.name[0] == kEntryFree) e.name[0] = kEntryE5;
  }
  if (r != FatResult::kOk) return r;
  *file = FatFile{};
  file->dir = dir;
  file->slot = slot;
  file->attr = uint8_t((attr & (kAttrReadOnly | kAttrHidden | kAttrSystem)) | kAttrArchive);
  file->written_at = time(nullptr);
  // The entry first, then the old chain freed: a stop in between leaves
  // lost clusters, never an entry naming free ones.
  e.attr = file->attr;
  uint16_t t, d;
  PackDosTime(file->written_at, &t, &d);
  PutLe16(e.time, t);
  PutLe16(e.date, d);
  PutLe16(e.cluster, 0);
  PutLe32(e.size, 0);
  r = WriteEntry(dir, slot, e);
  if (r == FatResult::kOk) r = FreeChain(old_start);
  return r;
}

FatResult FatVolume::OpenFile(const uint8_t name[11], bool for_write, FatFile* file,
                              uint16_t dir) {
  DirEntry e;
  uint32_t slot;
  FatResult r = Lookup(name, &slot, &e, dir);
  if (r != FatResult::kOk) return r;
  if (e.attr & kAttrDirectory) return FatResult::kAccessDenied;
  if (for_write && (e.attr & kAttrReadOnly)) return FatResult::kAccessDenied;
  *file = FatFile{};
  file->dir = dir;
  file->slot = slot;
  file->start = Le16(e.cluster);
  file->size = Le32(e.size);
  file->attr = e.attr;
  return FatResult::kOk;
}

FatResult FatVolume::CloseFile(FatFile& f) {
  if (!f.changed) return FatResult::kOk;
  DirEntry e;
  FatResult r = ReadEntry(f.dir, f.slot, &e);
  if (r != FatResult::kOk) return r;
  e.attr = uint8_t(f.attr | kAttrArchive);
  uint16_t t, d;
  PackDosTime(f.written_at, &t, &d);
  PutLe16(e.time, t);
  PutLe16(e.date, d);
  PutLe16(e.cluster, f.start);
  PutLe32(e.size, f.size);
  r = WriteEntry(f.dir, f.slot, e);
  if (r == FatResult::kOk) f.changed = false;
  return r;
}

FatResult FatVolume::Read(FatFile& f, uint32_t pos, uint8_t* buf, uint32_t len,
                          uint32_t* done) {
  *done = 0;
  if (pos >= f.size) return FatResult::kOk;
  if (len > f.size - pos) len = f.size - pos;
  while (*done < len) {
    uint16_t c, last;
    FatResult r = ClusterAt(f, pos / cluster_bytes_, &c, &last);
    if (r == FatResult::kOk && c == 0) r = FatResult::kCorrupt;  // shorter than the file
    if (r != FatResult::kOk) return r;
    const uint32_t off = pos % cluster_bytes_;
    uint32_t n = cluster_bytes_ - off;
    if (n > len - *done) n = len - *done;
    r = PRead(ClusterOffset(c) + off, buf + *done, n);
    if (r != FatResult::kOk) return r;
    pos += n;
    *done += n;
  }
  return FatResult::kOk;
}

FatResult FatVolume::Write(FatFile& f, uint32_t pos, const uint8_t* buf, uint32_t len,
                           uint32_t* done) {
  *done = 0;
  if (read_only_) return FatResult::kWriteProtected;
  if (pos > f.size) pos = f.size;
  if (len > 0xFFFFFFFFu - pos) len = 0xFFFFFFFFu - pos;  // DOS's largest file
  while (*done < len) {
    const uint32_t index = pos / cluster_bytes_, off = pos % cluster_bytes_;
    uint16_t c, last;
    FatResult r = ClusterAt(f, index, &c, &last);
    if (r == FatResult::kOk && c == 0) {
      if (off != 0) return FatResult::kCorrupt;
      r = Allocate(last, &c);
      if (r == FatResult::kOk && c == 0) break;  // the disk is full: a short count
      if (r == FatResult::kOk && last == 0) f.start = c;
      f.hint_index = index;
      f.hint_cluster = c;
    }
    if (r != FatResult::kOk) return r;
    uint32_t n = cluster_bytes_ - off;
    if (n > len - *done) n = len - *done;
    r = PWrite(ClusterOffset(c) + off, buf + *done, n);
    if (r != FatResult::kOk) return r;
    pos += n;
    *done += n;
    if (pos > f.size) f.size = pos;
    f.changed = true;
  }
  f.written_at = time(nullptr);
  return FatResult::kOk;
}

FatResult FatVolume::Truncate(FatFile& f, uint32_t pos) {
  if (read_only_) return FatResult::kWriteProtected;
  if (pos > f.size) pos = f.size;
  uint32_t n;
  FatResult r = ChainLength(f.start, &n);  // a bad chain: refused, nothing changed
  if (r != FatResult::kOk) return r;
  const uint32_t keep = (pos + cluster_bytes_ - 1) / cluster_bytes_;
  uint16_t rest = 0, last = 0;
  if (keep == 0) {
    rest = f.start;
    f.start = 0;
  } else if (keep < n) {
    last = f.start;
    for (uint32_t i = 1; i < keep; ++i) last = Entry(last);
    rest = Entry(last);
  }
  f.size = pos;
  f.changed = true;
  f.written_at = time(nullptr);
  if (f.hint_index >= keep) f.hint_cluster = 0;
  // The entry first, then the end mark, then the rest freed: a stop
  // anywhere in between leaves lost clusters at worst.
  r = CloseFile(f);
  f.changed = true;
  if (r == FatResult::kOk && last != 0) r = SetEntry(last, fat_bits_ == 12 ? 0x0FFF : 0xFFFF);
  if (r == FatResult::kOk && rest != 0) r = FreeChain(rest);
  return r;
}

}  // namespace hostdos::internal
