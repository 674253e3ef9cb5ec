// A FAT12 or FAT16 volume in a disk image, read and written as DOS does
// (fat_volume.cc): the boot sector, the FATs, the root directory, the files.
//
// Map of fat_volume.cc:
//   FatVolume::Open, Close           open and validate an image (boot sector,
//                                    BPB, optional MBR with one partition)
//   Entry, SetEntry, Next            FAT entries: every copy kept equal
//   ChainLength, FreeChain           whole chains, loops and strays refused
//   Allocate, ClusterAt              first-fit allocation, position -> cluster
//   SlotAt, ReadEntry, WriteEntry    directory slots (the root, subdirectories)
//   Lookup, Search, OpenDirectory    by name, the normal FCB search, subdirectories
//   FreeSlot, Grow                   a slot for a new entry
//   Create, OpenFile, CloseFile      files: the entry is brought up to date
//   Read, Write, Truncate            at close; data and FAT written through
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "hostdos/drive.h"

namespace hostdos::internal {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | uint32_t(Le16(p + 2)) << 16; }
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, uint16_t(v));
  PutLe16(p + 2, uint16_t(v >> 16));
}

// Sector 0 of a volume: the jump, the OEM name and the BIOS parameter block.
struct BootSector {
  uint8_t jump[3];
  uint8_t oem[8];
  uint8_t bytes_per_sector[2];
  uint8_t sectors_per_cluster;
  uint8_t reserved_sectors[2];
  uint8_t fat_count;
  uint8_t root_entries[2];
  uint8_t total_sectors16[2];
  uint8_t media;
  uint8_t sectors_per_fat[2];
  uint8_t sectors_per_track[2];
  uint8_t heads[2];
  uint8_t hidden_sectors[4];
  uint8_t total_sectors32[4];
  uint8_t rest[0x1FE - 0x24];
  uint8_t signature[2];  // 55h AAh
};
static_assert(offsetof(BootSector, bytes_per_sector) == 0x0B);
static_assert(offsetof(BootSector, sectors_per_cluster) == 0x0D);
static_assert(offsetof(BootSector, reserved_sectors) == 0x0E);
static_assert(offsetof(BootSector, fat_count) == 0x10);
static_assert(offsetof(BootSector, root_entries) == 0x11);
static_assert(offsetof(BootSector, total_sectors16) == 0x13);
static_assert(offsetof(BootSector, media) == 0x15);
static_assert(offsetof(BootSector, sectors_per_fat) == 0x16);
static_assert(offsetof(BootSector, hidden_sectors) == 0x1C);
static_assert(offsetof(BootSector, total_sectors32) == 0x20);
static_assert(offsetof(BootSector, signature) == 0x1FE);
static_assert(sizeof(BootSector) == 512);

// A partition slot of a master boot record (four of them at 1BEh).
struct PartitionSlot {
  uint8_t boot_flag;
  uint8_t chs_first[3];
  uint8_t type;
  uint8_t chs_last[3];
  uint8_t first_sector[4];
  uint8_t sector_count[4];
};
static_assert(offsetof(PartitionSlot, type) == 0x04);
static_assert(offsetof(PartitionSlot, first_sector) == 0x08);
static_assert(offsetof(PartitionSlot, sector_count) == 0x0C);
static_assert(sizeof(PartitionSlot) == 16);
constexpr size_t kPartitionTable = 0x1BE;

// A 32-byte directory entry.
struct DirEntry {
  uint8_t name[8];
  uint8_t ext[3];
  uint8_t attr;
  uint8_t reserved[10];
  uint8_t time[2];
  uint8_t date[2];
  uint8_t cluster[2];
  uint8_t size[4];
};
static_assert(offsetof(DirEntry, attr) == 0x0B);
static_assert(offsetof(DirEntry, time) == 0x16);
static_assert(offsetof(DirEntry, date) == 0x18);
static_assert(offsetof(DirEntry, cluster) == 0x1A);
static_assert(offsetof(DirEntry, size) == 0x1C);
static_assert(sizeof(DirEntry) == 32);

constexpr uint8_t kAttrReadOnly = file_attribute::kReadOnly;
constexpr uint8_t kAttrHidden = file_attribute::kHidden;
constexpr uint8_t kAttrSystem = file_attribute::kSystem;
constexpr uint8_t kAttrLabel = file_attribute::kLabel;
constexpr uint8_t kAttrDirectory = file_attribute::kDirectory;
constexpr uint8_t kAttrArchive = file_attribute::kArchive;
constexpr uint8_t kAttrLongName = file_attribute::kLongName;
constexpr uint8_t kEntryFree = 0xE5;  // first name byte of a deleted entry
constexpr uint8_t kEntryEnd = 0x00;   // first name byte: no entry from here on
constexpr uint8_t kEntryE5 = 0x05;    // first name byte standing for E5h

enum class FatResult : uint8_t {
  kOk,
  kNotFound,        // no such file
  kAccessDenied,    // read-only attribute, a directory, a full root directory
  kWriteProtected,  // the disk is write-protected: critical error 00h
  kCorrupt,         // a chain that loops or leaves the volume: critical 0Ch
  kReadFault,       // the host could not read the image: critical 0Bh
  kWriteFault,      // the host could not write the image: critical 0Ah
};

// One open file of the volume: its root directory slot and what the entry
// will say at close.
struct FatFile {
  uint16_t dir = 0;  // the directory that holds the entry: 0 root, else its first cluster
  uint32_t slot = 0;
  uint16_t start = 0;  // first cluster, 0 for an empty file
  uint32_t size = 0;
  uint8_t attr = 0;
  bool changed = false;  // written: the entry is brought up to date at close
  time_t written_at = 0;
  // The cluster that the last access ended in (index within the file), so
  // that a pass through a file walks its chain once.
  uint32_t hint_index = 0;
  uint16_t hint_cluster = 0;
};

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
  uint32_t FreeClusters() const;

  // The FAT entry of cluster c (2 .. cluster_count()+1).
  uint16_t Entry(uint32_t c) const;

  // Directories are named by their first cluster; 0 is the root.
  //
  // The slot of directory `dir` whose entry has the 11-character name
  // (deleted, long-name and label entries passed over), or kNotFound.
  FatResult Lookup(const uint8_t name[11], uint32_t* slot, DirEntry* entry, uint16_t dir = 0);
  // The subdirectory `name` of `parent`; kNotFound when there is none or
  // the entry is no directory.
  FatResult OpenDirectory(const uint8_t name[11], uint16_t parent, uint16_t* dir);
  // The normal FCB search of the root directory: the first entry from slot
  // `from` on that matches `pattern` (? matches any character) and is a
  // normal, read-only or archive file. The end mark ends it.
  FatResult Search(const uint8_t pattern[11], uint32_t from, uint32_t* slot,
                   DirEntry* entry);

  // Creates the file in `dir` (the first free slot; a full subdirectory
  // grows by a cluster), or empties an existing one and frees its whole
  // chain; the entry is written at once.
  FatResult Create(const uint8_t name[11], uint8_t attr, FatFile* file, uint16_t dir = 0);
  FatResult OpenFile(const uint8_t name[11], bool for_write, FatFile* file, uint16_t dir = 0);
  // Brings the directory entry up to date when the file was written.
  FatResult CloseFile(FatFile& file);

  // Reads up to len bytes at pos (fewer at the end of the file).
  FatResult Read(FatFile& file, uint32_t pos, uint8_t* buf, uint32_t len, uint32_t* done);
  // Writes len bytes at pos (at most the size: a position only ever moves
  // by reading and writing); a full disk gives *done < len.
  FatResult Write(FatFile& file, uint32_t pos, const uint8_t* buf, uint32_t len,
                  uint32_t* done);
  // Cuts the file at pos (at most the size) and frees the clusters after
  // it. The entry is brought up to date at once, so that no entry on the
  // image ever names a freed cluster.
  FatResult Truncate(FatFile& file, uint32_t pos);

 private:
  bool FindVolume(off_t image_size, char* why, size_t len);
  bool Validate(const BootSector& b, off_t base, off_t limit, char* why, size_t len);
  bool LoadFat(char* why, size_t len);
  bool IsEnd(uint16_t v) const { return v >= end_mark_; }
  FatResult SetEntry(uint32_t c, uint16_t v);
  FatResult Next(uint32_t c, uint16_t* next) const;
  FatResult ChainLength(uint16_t start, uint32_t* clusters) const;
  FatResult FreeChain(uint16_t start);
  uint32_t FindFree();
  FatResult Allocate(uint16_t last, uint16_t* got);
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

  int fd_ = -1;
  bool read_only_ = false;
  int fat_bits_ = 0;
  uint32_t clusters_ = 0;       // data clusters: 2 .. clusters_+1
  uint32_t cluster_bytes_ = 0;
  uint32_t root_entries_ = 0;
  uint32_t free_hint_ = 2;      // no free cluster below this one
  uint16_t end_mark_ = 0;       // FF8h / FFF8h: from here on end of chain
  uint16_t bad_mark_ = 0;       // FF7h / FFF7h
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
  // Where the last walk of a subdirectory's chain ended.
  uint16_t walk_dir_ = 0;
  uint32_t walk_index_ = 0;
  uint16_t walk_cluster_ = 0;
};

}  // namespace hostdos::internal
