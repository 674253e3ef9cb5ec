// The FAT volume as it lies on the image: little-endian fields, the boot
// sector with its BPB, the partition slots of a master boot record, the
// 32-byte directory entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostdos/drive.h"
#include "hostdos/words.h"  // its fields' byte order

namespace hostdos::internal {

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

// A 32-byte directory entry, as FindFirst hands it over (dir_entry).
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
static_assert(offsetof(DirEntry, name) == dir_entry::kName);
static_assert(offsetof(DirEntry, ext) == 0x08);
static_assert(offsetof(DirEntry, attr) == dir_entry::kAttribute);
static_assert(offsetof(DirEntry, time) == dir_entry::kTime);
static_assert(offsetof(DirEntry, date) == dir_entry::kDate);
static_assert(offsetof(DirEntry, cluster) == dir_entry::kStartCluster);
static_assert(offsetof(DirEntry, size) == dir_entry::kSize);
static_assert(sizeof(DirEntry) == dir_entry::kLength);
// The attribute byte's bits are file_attribute's (hostdos/drive.h).

constexpr uint8_t kEntryFree = 0xE5;  // first name byte of a deleted entry
constexpr uint8_t kEntryEnd = 0x00;   // first name byte: no entry from here on
constexpr uint8_t kEntryE5 = 0x05;    // first name byte standing for E5h

// The 11-character name (8 + 3, as dos_name.h's directory form) that an
// entry holds, and the other way: as E5h marks a deleted entry, a name
// that begins with E5h is stored with 05h in its place. The one home of
// that rule.
inline void NameOfEntry(const DirEntry& e, uint8_t name[11]) {
  std::memcpy(name, e.name, sizeof e.name);
  std::memcpy(name + sizeof e.name, e.ext, sizeof e.ext);
  if (name[0] == kEntryE5) name[0] = kEntryFree;
}
inline void PutNameInEntry(const uint8_t name[11], DirEntry& e) {
  std::memcpy(e.name, name, sizeof e.name);
  std::memcpy(e.ext, name + sizeof e.name, sizeof e.ext);
  if (e.name[0] == kEntryFree) e.name[0] = kEntryE5;
}

}  // namespace hostdos::internal
