// A FAT12 or FAT16 volume in a disk image, read and written as DOS does:
// the boot sector, the FATs, the root directory and subdirectories, the
// files. One class, its code by job:
//
//   fat_mount.cc    Open, Close: the image, an optional MBR with one
//                   partition, the BPB checked, the first FAT loaded
//   fat_io.cc       PRead, PWrite: host I/O, the cache of directory entries
//   fat_chain.cc    FatEntry, SetEntry, Next: FAT entries, every copy kept equal,
//                   and the count of free clusters;
//                   ChainLength, FreeChain, TakeClusters, WriteChain; Seek:
//                   the walk to a cluster of a chain, for files and directories
//   fat_dir.cc      SlotAt, ReadEntry, WriteEntry, Lookup, Search,
//                   OpenDirectory, FreeSlot, Grow: directory slots
//   fat_file.cc     Create, OpenFile, CloseFile, Read, Write, Truncate: data
//                   and FAT written through, the entry brought up to date
//                   at close
//   fat_entry_changes.cc  SetAttributes, Delete, Move: an entry changed in
//                   place (43h, 41h, 56h)
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "fat/fat_layout.h"

namespace hostdos::internal {

enum class FatResult : uint8_t {
  kOk,
  kNotFound,        // no such file
  kAccessDenied,    // read-only attribute, a directory, a full root directory
  kWriteProtected,  // the disk is write-protected: critical error 00h
  kCorrupt,         // a chain that loops or leaves the volume: critical 0Ch
  kReadFault,       // the host could not read the image: critical 0Bh
  kWriteFault,      // the host could not write the image: critical 0Ah
};

// A place in a chain of clusters, so that a walk goes on from where the
// last one ended: the cluster at `index` of the chain that starts at
// `start` (cluster 0: no place yet). A pass through a file or a directory
// walks its chain once.
struct ChainCursor {
  uint16_t start = 0;
  uint32_t index = 0;
  uint16_t cluster = 0;
};

// One open file of the volume: its directory slot and what the entry will
// say at close.
struct FatFile {
  uint16_t dir = 0;  // the directory that holds the entry: 0 root, else its first cluster
  uint32_t slot = 0;
  uint16_t start = 0;  // first cluster, 0 for an empty file
  uint32_t size = 0;
  uint8_t attr = 0;
  bool changed = false;  // written: the entry is brought up to date at close
  time_t written_at = 0;
  ChainCursor at;  // where the last access ended
};

// The FAT entry values with a meaning of their own, by FAT type.
struct FatMarks {
  uint16_t bad;       // a bad cluster
  uint16_t end_from;  // this and above: the end of a chain
  uint16_t end;       // what marks the end of a chain here
};
constexpr FatMarks kFat12Marks{0xFF7, 0xFF8, 0xFFF};
constexpr FatMarks kFat16Marks{0xFFF7, 0xFFF8, 0xFFFF};

class FatVolume {
 public:
  FatVolume() = default;
  ~FatVolume() { Close(); }
  FatVolume(const FatVolume&) = delete;
  FatVolume& operator=(const FatVolume&) = delete;

  // Opens the image at `path`. The volume is write-protected when asked, or
  // when the image has no write permission (checked on the mode bits, so
  // also for root) or cannot be opened for writing. false: the image is no
  // FAT12/FAT16 volume that this drive serves, and `why` holds one line
  // naming what is wrong (no newline). Nothing is written by opening.
  bool Open(const char* path, bool write_protect, char* why, size_t why_len);
  void Close();

  bool write_protected() const { return read_only_; }
  int fat_bits() const { return fat_bits_; }
  uint32_t cluster_count() const { return clusters_; }
  uint32_t cluster_bytes() const { return cluster_bytes_; }
  uint32_t root_entries() const { return root_entries_; }
  uint32_t sector_bytes() const { return sector_bytes_; }
  // The clusters whose entry is 0: counted once, at the first call (a run
  // that never asks pays nothing), then kept as the entries change, so that
  // 36h and an allocation never scan the FAT again.
  uint32_t FreeClusters() const;

  // The FAT entry of cluster c (2 .. cluster_count()+1).
  uint16_t FatEntry(uint32_t c) const;

  // Directories are named by their first cluster; 0 is the root.
  //
  // The slot of directory `dir` whose entry has the 11-character name
  // (deleted, long-name and label entries passed over), or kNotFound.
  FatResult Lookup(const uint8_t name[11], uint32_t* slot, DirEntry* entry, uint16_t dir = 0);
  // The subdirectory `name` of `parent`; kNotFound when there is none or
  // the entry is no directory.
  FatResult OpenDirectory(const uint8_t name[11], uint16_t parent, uint16_t* dir);
  // The normal FCB search of directory `dir`: the first entry from slot
  // `from` on that matches `pattern` (? matches any character) and is a
  // normal, read-only or archive file. The end mark or the directory's
  // last slot ends it.
  FatResult Search(const uint8_t pattern[11], uint32_t from, uint32_t* slot, DirEntry* entry,
                   uint16_t dir = 0);

  // Creates the file in `dir` (the first free slot; a full subdirectory
  // grows by a cluster), or empties an existing one and frees its whole
  // chain; the entry is written at once.
  FatResult Create(const uint8_t name[11], uint8_t attr, FatFile* file, uint16_t dir = 0);
  FatResult OpenFile(const uint8_t name[11], bool for_write, FatFile* file, uint16_t dir = 0);
  // Brings the directory entry up to date when the file was written.
  FatResult CloseFile(FatFile& file);

  // Reads up to len bytes at pos (fewer at the end of the file).
  FatResult Read(FatFile& file, uint32_t pos, uint8_t* buf, uint32_t len, uint32_t* done);
  // Writes len bytes at pos; a pos past the size writes at the size, so a
  // position that 42h (or another handle's cut) left beyond the end is the
  // caller's to fill with zeros first (FatDrive::FillTo); a full disk gives
  // *done < len.
  FatResult Write(FatFile& file, uint32_t pos, const uint8_t* buf, uint32_t len,
                  uint32_t* done);
  // Whether the file can be `size` bytes long: the clusters its chain
  // lacks for them are free. Asked before a write past the end, which
  // needs all of them.
  FatResult CanHold(const FatFile& file, uint64_t size, bool* fits) const;
  // Cuts the file at pos (at most the size) and frees the clusters after
  // it. The entry is brought up to date at once, so that no entry on the
  // image ever names a freed cluster.
  FatResult Truncate(FatFile& file, uint32_t pos);

  // fat_entry_changes.cc: entries by their slot, for the search by handle
  // and the services that change an entry in place.
  //
  // The entry in slot `slot` of `dir` as it stands (free and end entries
  // too); kNotFound past the directory's last slot.
  FatResult EntryAt(uint16_t dir, uint32_t slot, DirEntry* entry) {
    return ReadEntry(dir, slot, entry);
  }
  // The attribute byte of the entry; its directory and label bits stay.
  FatResult SetAttributes(uint16_t dir, uint32_t slot, uint8_t attr);
  // Deletes a file's entry, then frees its chain (checked whole first).
  FatResult Delete(uint16_t dir, uint32_t slot);
  // The entry under a new name in `to_dir` (its slot freed first, then the
  // new one written: killed between, the file's clusters are lost, never
  // shared by two entries). A directory is renamed in its parent only.
  FatResult Move(uint16_t dir, uint32_t slot, uint16_t to_dir, const uint8_t name[11]);

 private:
  bool FindVolume(off_t image_size, char* why, size_t len);
  bool Validate(const BootSector& b, off_t base, off_t limit, char* why, size_t len);
  bool LoadFat(char* why, size_t len);
  bool IsEnd(uint16_t v) const { return v >= marks_.end_from; }
  // Cluster c's entry in the FAT held in memory (the offset of its bytes);
  // WriteFat puts len bytes of it from there into one copy on the image.
  size_t PutEntry(uint32_t c, uint16_t v);
  FatResult WriteFat(int copy, size_t at, size_t len);
  size_t EntryByte(uint32_t c) const;
  FatResult SetEntry(uint32_t c, uint16_t v);
  FatResult MarkEnd(uint32_t c) { return SetEntry(c, marks_.end); }
  FatResult Next(uint32_t c, uint16_t* next) const;
  FatResult ChainLength(uint16_t start, uint32_t* clusters) const;
  FatResult FreeChain(uint16_t start);
  uint32_t FindFree();
  uint32_t CountFree() const;  // the whole FAT scanned
  // Up to `want` clusters, first-fit (the lowest free one each time), made
  // a chain in memory only: got[0] -> got[1] -> ... -> the end. The count;
  // fewer on a full disk. GiveBack frees them in memory again.
  uint32_t TakeClusters(uint32_t want, uint16_t* got);
  void GiveBack(const uint16_t* got, uint32_t n);
  // The entries of clusters got[0 .. n-1] (a chain TakeClusters made, or
  // one being freed) onto the image, every copy in turn (the first first),
  // each run of near entries in one write.
  FatResult WriteChain(const uint16_t* got, uint32_t n);
  // Write's two kinds of step: bytes into clusters the chain has, and new
  // clusters for the bytes after its end.
  FatResult WriteInChain(FatFile& f, uint16_t c, uint32_t index, uint32_t off,
                         const uint8_t* buf, uint32_t len, uint32_t* done);
  FatResult WriteNewClusters(FatFile& f, uint16_t last, uint32_t index, const uint8_t* buf,
                             uint32_t len, uint32_t* done);
  // The cluster at `index` of the chain from `start`, walked from `cursor`
  // where it stands at or before index (and left at the end of the walk).
  // kOk with *cluster 0: the chain ends before index, after *last (the
  // cursor at it). A cluster out of the volume, or a walk longer than the
  // volume has clusters, is kCorrupt.
  FatResult Seek(uint16_t start, uint32_t index, ChainCursor& cursor, uint16_t* cluster,
                 uint16_t* last);
  FatResult ClusterAt(FatFile& f, uint32_t index, uint16_t* cluster, uint16_t* last);
  FatResult SlotAt(uint16_t dir, uint32_t slot, off_t* at, off_t* run_end);
  FatResult ReadEntry(uint16_t dir, uint32_t slot, DirEntry* entry);
  FatResult WriteEntry(uint16_t dir, uint32_t slot, const DirEntry& entry);
  FatResult FreeSlot(uint16_t dir, uint32_t* slot);
  FatResult Grow(uint16_t dir, uint32_t slots);
  off_t ClusterOffset(uint16_t c) const {
    return data_ + off_t(c - 2) * cluster_bytes_;
  }
  FatResult PRead(off_t at, void* buf, size_t len) const;
  FatResult PWrite(off_t at, const void* buf, size_t len);

  static constexpr size_t kMaxFatBytes = 2 * 65536;  // FAT16's largest
  static constexpr size_t kDirChunk = 4096;
  static constexpr uint32_t kNewClusters = 128;  // a 64 KiB write's of 512-byte clusters

  int fd_ = -1;
  bool read_only_ = false;
  int fat_bits_ = 0;
  uint32_t clusters_ = 0;       // data clusters: 2 .. clusters_+1
  uint32_t cluster_bytes_ = 0;
  uint32_t root_entries_ = 0;
  uint32_t sector_bytes_ = 0;
  uint32_t free_hint_ = 2;      // no free cluster below this one
  // FreeClusters(), once counted; an answer kept, not a change of the volume.
  mutable uint32_t free_count_ = 0;
  mutable bool free_known_ = false;
  FatMarks marks_{};            // the FAT type's special entry values
  off_t fat_ = 0;               // image offset of the first FAT
  off_t fat_stride_ = 0;        // bytes from one FAT copy to the next
  int fat_copies_ = 0;
  off_t root_ = 0;              // image offset of the root directory
  off_t data_ = 0;              // image offset of cluster 2
  size_t fat_used_ = 0;         // bytes of FAT that hold entries 0 .. clusters_+1
  uint8_t fat_bytes_[kMaxFatBytes];  // the first FAT, as on the image
  // A run of directory entries as on the image (from image offset
  // dir_chunk_at_; dropped when a write touches it).
  uint8_t dir_chunk_[kDirChunk];
  off_t dir_chunk_at_ = -1;
  size_t dir_chunk_len_ = 0;
  ChainCursor dir_walk_;  // where the last walk of a subdirectory's chain ended
};

}  // namespace hostdos::internal
