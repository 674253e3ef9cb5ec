// The volume's files: made, opened and brought up to date at close; read,
// written (first-fit; new clusters' data and chain before the link to them,
// a run of them in one write) and cut. The position -> cluster walk is the
// chain's cursor (Seek).
#include <cstring>
#include <ctime>

#include "dos_time.h"
#include "fat/fat_volume.h"

namespace hostdos::internal {

// The cluster at `index` in the file's chain. *cluster 0: the chain ends
// just before it, after *last (0 when the file has no cluster); a chain
// that ends sooner is shorter than the file.
FatResult FatVolume::ClusterAt(FatFile& f, uint32_t index, uint16_t* cluster, uint16_t* last) {
  *cluster = 0;
  *last = 0;
  if (f.start == 0) return index == 0 ? FatResult::kOk : FatResult::kCorrupt;
  FatResult r = Seek(f.start, index, f.at, cluster, last);
  if (r == FatResult::kOk && *cluster == 0 && f.at.index + 1 != index) return FatResult::kCorrupt;
  return r;
}

FatResult FatVolume::Create(const uint8_t name[11], uint8_t attr, FatFile* file, uint16_t dir) {
  if (read_only_) return FatResult::kWriteProtected;
  DirEntry e;
  uint32_t slot;
  FatResult r = Lookup(name, &slot, &e, dir);
  uint16_t old_start = 0;
  if (r == FatResult::kOk) {
    if (e.attr & (file_attribute::kReadOnly | file_attribute::kDirectory))
      return FatResult::kAccessDenied;
    old_start = LoadWord(e.cluster);
    uint32_t n;
    r = ChainLength(old_start, &n);  // a bad chain is refused before any change
  } else if (r == FatResult::kNotFound) {
    r = FreeSlot(dir, &slot);
    std::memset(&e, 0, sizeof e);
    PutNameInEntry(name, e);
  }
  if (r != FatResult::kOk) return r;
  *file = FatFile{};
  file->dir = dir;
  file->slot = slot;
  namespace fa = file_attribute;
  file->attr = uint8_t((attr & (fa::kReadOnly | fa::kHidden | fa::kSystem)) | fa::kArchive);
  file->written_at = time(nullptr);
  // The entry first, then the old chain freed: a stop in between leaves
  // lost clusters, never an entry naming free ones.
  e.attr = file->attr;
  uint16_t t, d;
  PackDosTime(file->written_at, &t, &d);
  StoreWord(e.time, t);
  StoreWord(e.date, d);
  StoreWord(e.cluster, 0);
  StoreDword(e.size, 0);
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
  if (e.attr & file_attribute::kDirectory) return FatResult::kAccessDenied;
  if (for_write && (e.attr & file_attribute::kReadOnly)) return FatResult::kAccessDenied;
  *file = FatFile{};
  file->dir = dir;
  file->slot = slot;
  file->start = LoadWord(e.cluster);
  file->size = LoadDword(e.size);
  file->attr = e.attr;
  return FatResult::kOk;
}

FatResult FatVolume::CloseFile(FatFile& f) {
  if (!f.changed) return FatResult::kOk;
  DirEntry e;
  FatResult r = ReadEntry(f.dir, f.slot, &e);
  if (r != FatResult::kOk) return r;
  e.attr = uint8_t(f.attr | file_attribute::kArchive);
  uint16_t t, d;
  PackDosTime(f.written_at, &t, &d);
  StoreWord(e.time, t);
  StoreWord(e.date, d);
  StoreWord(e.cluster, f.start);
  StoreDword(e.size, f.size);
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
  if (len > kLastDosPosition - pos) len = kLastDosPosition - pos;  // DOS's largest file
  while (*done < len) {
    const uint32_t index = pos / cluster_bytes_, off = pos % cluster_bytes_;
    uint16_t c, last;
    FatResult r = ClusterAt(f, index, &c, &last);
    if (r == FatResult::kOk && c == 0 && off != 0) r = FatResult::kCorrupt;
    uint32_t n = 0;
    if (r == FatResult::kOk)
      r = c != 0 ? WriteInChain(f, c, index, off, buf + *done, len - *done, &n)
                 : WriteNewClusters(f, last, index, buf + *done, len - *done, &n);
    pos += n;
    *done += n;
    if (pos > f.size) f.size = pos;
    if (n > 0) f.changed = true;
    if (r != FatResult::kOk) return r;
    if (n == 0) break;  // the disk is full: a short count
  }
  f.written_at = time(nullptr);
  return FatResult::kOk;
}

// From cluster c (at `index` of the chain, `off` bytes in): as far as the
// chain runs on to the next cluster on the disk, in one write.
FatResult FatVolume::WriteInChain(FatFile& f, uint16_t c, uint32_t index, uint32_t off,
                                  const uint8_t* buf, uint32_t len, uint32_t* done) {
  uint32_t bytes = cluster_bytes_ - off;
  uint16_t end = c;  // the run's last cluster
  while (bytes < len) {
    uint16_t next;
    FatResult r = Next(end, &next);
    if (r != FatResult::kOk) return r;
    if (next != end + 1) break;
    end = next;
    bytes += cluster_bytes_;
  }
  if (bytes > len) bytes = len;
  FatResult r = PWrite(ClusterOffset(c) + off, buf, bytes);
  if (r != FatResult::kOk) return r;
  f.at = {f.start, index + (end - c), end};
  *done = bytes;
  return FatResult::kOk;
}

// New clusters after `last` (0: the file has none) for up to len bytes, in
// the order that keeps the disk whole at any stop: their data, then their
// entries (the chain, its end marked), and only then the link that makes
// them the file's, each FAT copy after the first. Killed on the way: lost
// clusters, never a chain through a cluster not yet written. *done 0: the
// disk is full.
FatResult FatVolume::WriteNewClusters(FatFile& f, uint16_t last, uint32_t index,
                                      const uint8_t* buf, uint32_t len, uint32_t* done) {
  uint16_t got[kNewClusters];
  uint32_t want = (len + cluster_bytes_ - 1) / cluster_bytes_;
  if (want > kNewClusters) want = kNewClusters;
  const uint32_t n = TakeClusters(want, got);
  if (n == 0) return FatResult::kOk;
  const uint32_t bytes = n * cluster_bytes_ < len ? n * cluster_bytes_ : len;
  FatResult r = FatResult::kOk;
  for (uint32_t i = 0, at = 0; r == FatResult::kOk && i < n;) {
    uint32_t j = i + 1;  // clusters i .. j-1 lie one after another
    while (j < n && got[j] == got[j - 1] + 1) ++j;
    const uint32_t run = (j - i) * cluster_bytes_ < bytes - at ? (j - i) * cluster_bytes_
                                                                 : bytes - at;
    r = PWrite(ClusterOffset(got[i]), buf + at, run);
    at += run;
    i = j;
  }
  if (r == FatResult::kOk) r = WriteChain(got, n);
  if (r != FatResult::kOk) {
    GiveBack(got, n);  // linked nowhere: at worst lost clusters on the image
    return r;
  }
  if (last == 0) {
    f.start = got[0];  // the directory entry names it at close
  } else if ((r = SetEntry(last, got[0])) != FatResult::kOk) {
    return r;
  }
  f.at = {f.start, index + n - 1, got[n - 1]};
  *done = bytes;
  return FatResult::kOk;
}

FatResult FatVolume::CanHold(const FatFile& f, uint64_t size, bool* fits) const {
  *fits = false;
  if (size > kLastDosPosition) return FatResult::kOk;
  uint32_t have;
  FatResult r = ChainLength(f.start, &have);
  if (r != FatResult::kOk) return r;
  const uint64_t need = (size + cluster_bytes_ - 1) / cluster_bytes_;
  *fits = need <= have || need - have <= FreeClusters();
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
    for (uint32_t i = 1; i < keep; ++i) last = FatEntry(last);
    rest = FatEntry(last);
  }
  f.size = pos;
  f.changed = true;
  f.written_at = time(nullptr);
  if (f.at.index >= keep) f.at.cluster = 0;
  // The entry first, then the end mark, then the rest freed: a stop
  // anywhere in between leaves lost clusters at worst.
  r = CloseFile(f);
  f.changed = true;
  if (r == FatResult::kOk && last != 0) r = MarkEnd(last);
  if (r == FatResult::kOk && rest != 0) r = FreeChain(rest);
  return r;
}

}  // namespace hostdos::internal
