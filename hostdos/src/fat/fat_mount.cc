// Opening a FAT volume: the image (locked), the volume in it (sector 0 or
// the one FAT partition of an MBR), its BPB checked, the first FAT loaded.
// Nothing is written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fat/fat_volume.h"
#include "host/host_fd.h"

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
    *first = LoadDword(p.first_sector);
    *count = LoadDword(p.sector_count);
  }
  return found == 1 && *first != 0 && *count != 0;
}

}  // namespace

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
  BootSector b;
  std::memcpy(&b, sector0, sizeof b);
  if (b.signature[0] != 0x55 || b.signature[1] != 0xAA)
    return Refuse(why, why_len, "no boot sector: no signature 55h AAh at 1FEh");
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
  const uint32_t bps = LoadWord(b.bytes_per_sector);
  const uint32_t spc = b.sectors_per_cluster;
  const uint32_t reserved = LoadWord(b.reserved_sectors);
  const uint32_t fats = b.fat_count;
  const uint32_t root = LoadWord(b.root_entries);
  const uint32_t spf = LoadWord(b.sectors_per_fat);
  const uint32_t total =
      LoadWord(b.total_sectors16) ? LoadWord(b.total_sectors16) : LoadDword(b.total_sectors32);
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
  sector_bytes_ = bps;
  root_entries_ = root;
  marks_ = bits == 12 ? kFat12Marks : kFat16Marks;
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
  free_known_ = false;  // counted at the first need of it
  dir_chunk_at_ = -1;
  dir_walk_ = ChainCursor{};
  return true;
}

void FatVolume::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  dir_chunk_at_ = -1;
}

}  // namespace hostdos::internal
