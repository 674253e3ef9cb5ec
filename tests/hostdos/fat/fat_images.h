// What the FAT tests share: scratch disk images made by dosfstools and
// mtools, and those tools as referees of what the image holds afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace fat_test {

using hostdos_test::ReadFile;
using hostdos_test::WriteFile;

// Runs a shell command (mtools told to accept any geometry, /sbin on the
// path); returns its exit code and, when out is given, its standard output.
int Sh(const std::string& command, std::string* out = nullptr);

std::string Pattern(size_t len, uint32_t seed);  // reproducible bytes

// A 1.44 MB floppy as mkfs.fat makes it: 512-byte sectors, one per cluster,
// 1 reserved, 2 FATs of 9 sectors, 224 root entries.
constexpr size_t kFloppyFat1 = 512, kFloppyFat2 = 512 * 10, kFloppyRoot = 512 * 19;
constexpr size_t kFloppyData = kFloppyRoot + 224 * 32;
// Where the two bytes of cluster c's FAT12 entry begin, in a FAT at `fat`.
constexpr size_t Fat12At(size_t fat, uint32_t c) { return fat + c + c / 2; }
// Sets cluster c's FAT12 entry to v in both FATs of a floppy image (bytes),
// by hand: the referee of the code that does it.
void SetFloppyFat12(std::string& image, uint32_t c, uint16_t v);

// 8.3 name as the 11 blank-padded characters of a directory entry.
std::string Name11(const std::string& dos_name);

// Each test gets a scratch directory with an image path in it.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // mkfs.fat -C with `options` and `kib` KiB; fails the test when refused.
  void Mkfs(const std::string& options, unsigned kib);
  void Put(const std::string& dos_name, const std::string& bytes);  // mcopy
  std::string Type(const std::string& dos_name);                    // mtype
  std::vector<uint32_t> Clusters(const std::string& dos_name);      // mshowfat
  std::string Dir();  // mdir -a, without the free-space line
  uint64_t FreeBytes();
  // fsck.fat -n: "" when clean, else what it said.
  std::string Fsck();
  std::string Mtools(const std::string& tool, const std::string& args);

  std::string dir_, image_;
  hostdos_test::ScratchDir scratch_;  // dir_; Enter() makes it the current directory
};

}  // namespace fat_test
