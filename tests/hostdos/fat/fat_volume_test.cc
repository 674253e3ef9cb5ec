// The FAT volume layer of hostdos on images made by mkfs.fat and mtools,
// every result read back by mtools and checked by fsck.fat.
#include "fat/fat_volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "fat_images.h"

namespace fat_test {
namespace {

using hostdos::internal::DirEntry;
using hostdos::internal::FatFile;
using hostdos::internal::FatResult;
using hostdos::internal::FatVolume;
using hostdos::LoadWord;
using hostdos::LoadDword;

// Works on FatVolume from two sides: a test typically prepares an image with mkfs.fat and mtools,
// opens it in vol_, reads or changes it, and compares the outcome with what the tools or the raw
// bytes then show. The fixture Volume holds vol_ and the shared helpers, and the parameterized
// suites derive from it and take their cases from tables of structs. Both sides work on the file
// named by image_, so a test closes vol_ before the tools look at its changes. FatVolume takes
// names as 11 blank-padded characters, while the fixture's helpers take them with a dot.
const uint8_t* N(const std::string& name11) {
  // The pointer borrows the string's buffer. A temporary such as N(Name11(...)) lives until the
  // end of the full call expression, so the result may be passed straight on but not kept.
  return reinterpret_cast<const uint8_t*>(name11.data());
}


// Fixture for an image in image_ and the volume opened on it. The helpers report through gtest
// themselves; a failed ASSERT in one of them returns from that helper only, and the calling test
// goes on.
class Volume : public ImageTest {
 protected:
  void OpenOk(bool write_protect = false) {
    char why[200] = "";
    // Open explains a refusal in `why`, which is printed here if a volume that should open does
    // not.
    ASSERT_TRUE(vol_.Open(image_.c_str(), write_protect, why, sizeof why)) << why;
  }
  // Creates dos_name and writes bytes in pieces of `piece`, then closes it.
  void WriteFile(const std::string& dos_name, const std::string& bytes, size_t piece = 1000) {
    FatFile f;
    ASSERT_EQ(vol_.Create(N(Name11(dos_name)), 0, &f), FatResult::kOk);
    for (size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is whatever remains: 2,500 bytes in pieces of 1,000 are written as 1,000,
      // 1,000 and 500. Each write must be complete, so this helper is for disks with enough room.
      uint32_t n = uint32_t(std::min(piece, bytes.size() - at)), done = 0;
      ASSERT_EQ(vol_.Write(f, uint32_t(at), reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                           n, &done), FatResult::kOk);
      ASSERT_EQ(done, n);
    }
    ASSERT_EQ(vol_.CloseFile(f), FatResult::kOk);
  }
  // Reads until a read returns no bytes or fails. With `result` the caller judges the outcome,
  // which damaged images need; without it anything but kOk fails the test.
  std::string ReadAll(const std::string& dos_name, FatResult* result = nullptr) {
    FatFile f;
    FatResult r = vol_.OpenFile(N(Name11(dos_name)), false, &f);
    std::string got;
    // 777 is no multiple of a sector size, so successive reads start and end inside sectors and
    // run across their boundaries.
    uint8_t buf[777];
    // Starts above zero only so that the loop is entered; from then on a count of 0 means the end
    // of the file.
    uint32_t done = 1;
    while (r == FatResult::kOk && done > 0) {
      r = vol_.Read(f, uint32_t(got.size()), buf, sizeof buf, &done);
      got.append(reinterpret_cast<char*>(buf), done);
    }
    if (result) *result = r;
    else EXPECT_EQ(r, FatResult::kOk);
    return got;
  }
  // The chain of a file as our FAT says, from its directory entry.
  std::vector<uint32_t> OurChain(const std::string& dos_name) {
    uint32_t slot;
    DirEntry e;
    EXPECT_EQ(vol_.Lookup(N(Name11(dos_name)), &slot, &e), FatResult::kOk);
    std::vector<uint32_t> chain;
    // End marks begin at FF8h in FAT12 and at FFF8h in FAT16, which is FF8h plus F000h. A first
    // cluster of 0, as an empty file has, gives an empty chain.
    for (uint32_t c = LoadWord(e.cluster); c >= 2 && c < 0xFF8 + (vol_.fat_bits() == 16) * 0xF000u;
         c = vol_.FatEntry(c)) {
      chain.push_back(c);
      // A chain longer than the volume has clusters must contain a loop; without this check the
      // walk would not end.
      if (chain.size() > vol_.cluster_count()) break;
    }
    return chain;
  }
  // Sets a FAT12 entry in both copies of a floppy image by hand.
  void SetFloppyEntry(uint32_t c, uint16_t v) {
    // Rewrites the image file as a whole, so it belongs before OpenOk, while no volume is open on
    // the file.
    std::string img = ReadFile(image_);
    SetFloppyFat12(img, c, v);
    hostdos_test::WriteFile(image_, img);
  }
  // The free-cluster count that the volume keeps, against a scan of its FAT.
  void ExpectFreeCountIsTheScan() {
    uint32_t scanned = 0;
    // Data clusters are numbered from 2, so the last one is cluster_count() + 1: with 10 clusters
    // the scan covers entries 2 to 11. An entry of 0 marks a free cluster.
    for (uint32_t c = 2; c <= vol_.cluster_count() + 1; ++c) scanned += vol_.FatEntry(c) == 0;
    EXPECT_EQ(vol_.FreeClusters(), scanned);
  }
  FatVolume vol_;
};

// ---- Refused images ---------------------------------------------------------

struct Refusal {
  // Becomes part of the test name, where its dashes are replaced by underscores.
  const char* id;
  // What is patched into a 1.44 MB floppy: (offset, bytes) pairs.
  std::vector<std::pair<size_t, std::string>> patches;
  const char* reason;  // a part of the one-line reason
};
// Cases show as their ids in test names and failures.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.id; }

// Fields are little-endian: E8h 03h is 03E8h = 1000, and 40h 0Dh 03h 00h is 30D40h = 200,000.
// Bytes that include a zero are given with an explicit length, since a plain literal would end at
// the zero. For clusters_of_fat32 the 16-bit sector count at 13h is cleared so that the 32-bit one
// at 20h counts; 200,000 less the 33 sectors before the data area leaves 199,967 clusters.
const Refusal kRefusals[] = {
    {"bytes-per-sector-1000", {{0x0B, std::string("\xE8\x03", 2)}}, "bytes per sector 1000"},
    {"sectors-per-cluster-3", {{0x0D, "\x03"}}, "sectors per cluster 3"},
    {"no-reserved-sector", {{0x0E, std::string("\0\0", 2)}}, "no reserved sector"},
    {"no-fat", {{0x10, std::string("\0", 1)}}, "no FAT"},
    {"no-root-directory", {{0x11, std::string("\0\0", 2)}}, "no root directory"},
    {"media-byte", {{0x15, "\x12"}}, "media byte 12h"},
    {"sectors-per-fat-0", {{0x16, std::string("\0\0", 2)}}, "FAT32"},
    {"fat-too-small", {{0x16, std::string("\x01\0", 2)}}, "a FAT of 1 sectors cannot hold"},
    // 200,000 sectors of one cluster each: too many clusters for FAT16.
    {"clusters-of-fat32",
     {{0x13, std::string("\0\0", 2)}, {0x20, std::string("\x40\x0D\x03\0", 4)}},
     "199967 data clusters: a FAT32 volume"},
    {"no-signature", {{0x1FE, std::string("\0\0", 2)}}, "no signature 55h AAh"},
};

class Refused : public Volume, public ::testing::WithParamInterface<Refusal> {};

// Starts from a valid floppy and patches only the fields of the case, so the refusal must come
// from those fields and name the expected reason.
TEST_P(Refused, OneLineAndTheImageUnchanged) {
  const Refusal& c = GetParam();
  Mkfs("", 1440);
  std::string img = ReadFile(image_);
  // Each patch replaces as many bytes as it brings, so the image keeps its length and no later
  // field moves.
  for (const auto& [at, bytes] : c.patches) img.replace(at, bytes.size(), bytes);
  hostdos_test::WriteFile(image_, img);
  char why[200] = "";
  EXPECT_FALSE(vol_.Open(image_.c_str(), false, why, sizeof why));
  EXPECT_NE(std::strstr(why, c.reason), nullptr) << why;
  // The reason has to fit on one line, so it may hold no line break.
  EXPECT_EQ(std::strchr(why, '\n'), nullptr);
  EXPECT_EQ(ReadFile(image_), img);
}

INSTANTIATE_TEST_SUITE_P(Images, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in the names of
                           // parameterized tests, so the dashes of the ids are replaced.
                           std::string id = info.param.id;
                           for (char& ch : id) if (ch == '-') ch = '_';
                           return id;
                         });

// The truncated case keeps a valid boot sector but only half of the floppy: 737,280 of 1,474,560
// bytes. It is refused by comparing the size the boot sector claims with the size of the file.
TEST_F(Volume, RefusesRandomBytesShortFilesTruncatedImagesAndFat32) {
  struct Case { const char* id; std::string bytes; const char* reason; };
  Mkfs("", 1440);
  const std::string floppy = ReadFile(image_);
  const Case cases[] = {
      {"random", Pattern(65536, 7), "no signature"},
      {"short", Pattern(100, 8), "shorter than a boot sector"},
      {"truncated", floppy.substr(0, 737280), "needs 1474560 bytes, the image holds 737280"},
  };
  for (const Case& c : cases) {
    hostdos_test::WriteFile(image_, c.bytes);
    char why[200] = "";
    EXPECT_FALSE(vol_.Open(image_.c_str(), false, why, sizeof why)) << c.id;
    // A substring is enough, so the wording around the reason may change without breaking the
    // test.
    EXPECT_NE(std::strstr(why, c.reason), nullptr) << c.id << ": " << why;
    EXPECT_EQ(ReadFile(image_), c.bytes) << c.id;
  }
  std::remove(image_.c_str());
  Mkfs("-F 32", 65536);
  const std::string fat32 = ReadFile(image_);
  char why[200] = "";
  EXPECT_FALSE(vol_.Open(image_.c_str(), false, why, sizeof why));
  EXPECT_NE(std::strstr(why, "FAT32"), nullptr) << why;
  // Compared inside EXPECT_TRUE so that a failure does not print two images of 64 MB.
  EXPECT_TRUE(ReadFile(image_) == fat32);
}

// ---- Layouts -------------------------------------------------------------------

struct Layout {
  // Used unchanged as the test name, so it may hold only letters, digits and underscores.
  const char* id;
  const char* make;  // shell command; $IMG is the image
  int fat_bits;
  const char* mtools_suffix;  // how mtools reaches the volume in the image
};
// Cases show as their ids in test names and failures.
void PrintTo(const Layout& c, std::ostream* os) { *os << c.id; }

// The cases vary sector size, cluster size, the number of FATs and the FAT width. In the partition
// case the octal bytes are an entry at offset 446: start 0800h = sector 2048, which is 1 MiB and
// so the suffix @@1M, and length 3800h = 14,336 sectors, which is the 7168 KiB given to mkfs.fat.
// \125\252 is the signature 55h AAh at offset 510.
const Layout kLayouts[] = {
    {"floppy_1440", "mkfs.fat -C $IMG 1440", 12, ""},
    {"mformat_floppy", "mformat -C -f 1440 -i $IMG ::", 12, ""},
    {"fat12_8_sectors_per_cluster", "mkfs.fat -C -s 8 $IMG 8192", 12, ""},
    {"fat12_2048_byte_sectors", "mkfs.fat -C -F 12 -S 2048 $IMG 4096", 12, ""},
    {"fat12_one_fat", "mkfs.fat -C -f 1 $IMG 1440", 12, ""},
    {"fat16_one_sector_per_cluster", "mkfs.fat -C -F 16 -s 1 $IMG 30000", 16, ""},
    {"fat16_4096_byte_sectors", "mkfs.fat -C -F 16 -S 4096 $IMG 65536", 16, ""},
    {"fat16_32k_clusters", "mkfs.fat -C -F 16 -s 64 $IMG 131072", 16, ""},
    {"fat16_8192_byte_sectors", "mkfs.fat -C -F 16 -S 8192 -s 1 $IMG 65536", 16, ""},
    {"fat16_64k_clusters", "mkfs.fat -C -F 16 -s 128 $IMG 1048576", 16, ""},
    {"partition_of_an_mbr",
     // One partition of type 06h from sector 2048 on, written by hand.
     "truncate -s 8M $IMG && printf '\\000\\000\\000\\000\\006\\000\\000\\000"
     "\\000\\010\\000\\000\\000\\070\\000\\000' | dd of=$IMG bs=1 seek=446 conv=notrunc "
     "status=none && printf '\\125\\252' | dd of=$IMG bs=1 seek=510 conv=notrunc status=none && "
     "mkfs.fat --offset 2048 $IMG 7168",
     12, "@@1M"},
};

class Layouts : public Volume, public ::testing::WithParamInterface<Layout> {};

// Goes both ways: OLD.BIN is written by mtools and read by the volume, NEW.BIN is written by the
// volume and read by mtools.
TEST_P(Layouts, WrittenFilesAreWhatMtoolsReadsAndFsckFindsClean) {
  const Layout& l = GetParam();
  std::string make = l.make, out;
  // Replaces each $IMG, as some commands name the image several times. The search restarts at the
  // front, so the image path must not itself contain $IMG.
  for (size_t at; (at = make.find("$IMG")) != std::string::npos;) make.replace(at, 4, image_);
  ASSERT_EQ(Sh(make + " 2>&1", &out), 0) << out;
  const std::string whole = image_;
  image_ += l.mtools_suffix;  // the mtools helpers go through the partition
  const std::string old = Pattern(5000, 1);
  Put("OLD.BIN", old);
  // Open takes the plain path of the file and finds the partition itself; the suffix means
  // something to mtools only.
  image_ = whole;
  OpenOk();
  EXPECT_EQ(vol_.fat_bits(), l.fat_bits);
  EXPECT_TRUE(ReadAll("OLD.BIN") == old);

  // Three clusters and 17 bytes need a fourth cluster, which is the chain length expected below.
  // Pieces of 999 bytes make the writes cross sector and cluster boundaries at uneven places.
  const std::string data = Pattern(3 * vol_.cluster_bytes() + 17, 2);
  WriteFile("NEW.BIN", data, 999);
  // Taken while the volume is open, to be compared with the chain that mtools reports after the
  // close.
  const std::vector<uint32_t> ours = OurChain("NEW.BIN");
  vol_.Close();
  image_ += l.mtools_suffix;
  EXPECT_TRUE(Type("NEW.BIN") == data);
  EXPECT_TRUE(Type("OLD.BIN") == old);
  EXPECT_EQ(Clusters("NEW.BIN"), ours);
  EXPECT_EQ(ours.size(), 4u);
  image_ = whole;
  // fsck.fat gets the image file from its first byte, where a partitioned image has its partition
  // table and no volume, so that layout is left to mtools.
  if (*l.mtools_suffix == 0) EXPECT_EQ(Fsck(), "");
}

INSTANTIATE_TEST_SUITE_P(Images, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.id); });

// Sectors above 8192 bytes, which mkfs.fat makes but mtools does not read:
// fsck.fat alone referees.
TEST_F(Volume, SectorsOf16384And32768BytesAreCheckedByFsckAlone) {
  for (const char* options : {"-F 12 -S 16384", "-F 16 -S 32768 -s 1"}) {
    // The second round builds its image under the same name, so the first one is removed.
    std::remove(image_.c_str());
    Mkfs(options, 262144);
    OpenOk();
    // Two full clusters and 5 bytes make a chain of three, whatever the cluster size of the
    // layout.
    const std::string data = Pattern(2 * vol_.cluster_bytes() + 5, 3);
    WriteFile("NEW.BIN", data, 4000);
    WriteFile("SMALL.TXT", "small");
    EXPECT_TRUE(ReadAll("NEW.BIN") == data) << options;
    EXPECT_EQ(OurChain("NEW.BIN").size(), 3u) << options;
    vol_.Close();
    std::string out;
    // With -n fsck.fat changes nothing. Its output is searched as well: for a report that the FAT
    // copies differ, and for its count of the two files written here.
    EXPECT_EQ(Sh("fsck.fat -n -v '" + image_ + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("differ"), std::string::npos) << out;
    EXPECT_NE(out.find("2 files"), std::string::npos) << out;
  }
}

// ---- The root directory ----------------------------------------------------------

TEST_F(Volume, NormalSearchPassesOverWhatIsNoNormalFileAndStopsAtTheEndMark) {
  // The label is itself an entry in the root directory, so the search has one more kind of entry
  // to pass over.
  Mkfs("-n DISKLABEL", 1440);
  Put("A.TXT", "a");
  Put("DELETED.TXT", "d");
  Mtools("mdel", "::DELETED.TXT");
  Put("Long file name.txt", "l");
  Put("HIDDEN.TXT", "h");
  Mtools("mattrib", "+h ::HIDDEN.TXT");
  Put("SYSTEM.TXT", "s");
  Mtools("mattrib", "+s ::SYSTEM.TXT");
  Mtools("mmd", "::SUBDIR");
  Put("RO.TXT", "r");
  Mtools("mattrib", "+r ::RO.TXT");
  Put("TALMIR.EXE", "MZ");
  OpenOk();
  const std::string img = ReadFile(image_);
  std::vector<std::string> found;
  uint32_t from = 0, slot;
  DirEntry e;
  // Goes on from the slot after the last hit; starting again at the same slot would return the
  // same entry without end.
  while (vol_.Search(N("???????????"), from, &slot, &e) == FatResult::kOk) {
    found.push_back(std::string(reinterpret_cast<char*>(e.name), 11));
    // The entry as it stands on the disk.
    EXPECT_EQ(std::memcmp(&e, img.data() + kFloppyRoot + 32 * slot, 32), 0) << found.back();
    from = slot + 1;
  }
  // A read-only file still counts as a normal file, and a long name shows up only as its short
  // alias. The label, the deleted, hidden and system files and the subdirectory are absent.
  const std::vector<std::string> expected = {"A       TXT", "LONGFI~1TXT", "RO      TXT",
                                             "TALMIR  EXE"};
  EXPECT_EQ(found, expected);
  // The pattern is in lower case and still matches, so names are compared without regard to case.
  EXPECT_EQ(vol_.Search(N("talmir  exe"), 0, &slot, &e), FatResult::kOk);
  EXPECT_EQ(vol_.Search(N("HIDDEN  TXT"), 0, &slot, &e), FatResult::kNotFound);
  EXPECT_EQ(vol_.Lookup(N("HIDDEN  TXT"), &slot, &e), FatResult::kOk);  // open finds it

  // An entry after the end mark is not there.
  vol_.Close();
  std::string patched = img;
  std::string copy = patched.substr(size_t(kFloppyRoot) + 32 * slot, 32);
  copy.replace(0, 11, "AFTEREND   ");
  patched.replace(size_t(kFloppyRoot) + 32 * 40, 32, copy);
  hostdos_test::WriteFile(image_, patched);
  OpenOk();
  EXPECT_EQ(vol_.Search(N("AFTEREND   "), 0, &slot, &e), FatResult::kNotFound);
}

// Deleting B.BIN leaves a gap of one directory slot and two clusters. The new file needs four
// clusters, so it must fill the gap and then go on behind C.BIN.
TEST_F(Volume, NewFilesTakeTheFirstFreeSlotAndTheFirstFreeClusters) {
  Mkfs("", 1440);
  Put("A.BIN", Pattern(3 * 512, 3));
  Put("B.BIN", Pattern(2 * 512, 4));
  Put("C.BIN", Pattern(512, 5));
  // The chains are read before the delete, since afterwards mtools could no longer tell where
  // B.BIN was.
  const std::vector<uint32_t> a = Clusters("A.BIN"), b = Clusters("B.BIN"), c = Clusters("C.BIN");
  Mtools("mdel", "::B.BIN");
  OpenOk();
  WriteFile("N.BIN", Pattern(4 * 512, 6));
  uint32_t slot;
  DirEntry e;
  ASSERT_EQ(vol_.Lookup(N("N       BIN"), &slot, &e), FatResult::kOk);
  EXPECT_EQ(slot, 1u) << "B.BIN's slot";
  vol_.Close();
  // The expected chain is B.BIN's two clusters, then the two after C.BIN's last. If B.BIN had 5
  // and 6 and C.BIN had 7, this would be 5, 6, 8, 9.
  std::vector<uint32_t> expected = b;
  expected.push_back(c.back() + 1);
  expected.push_back(c.back() + 2);
  EXPECT_EQ(Clusters("N.BIN"), expected);
  // The neighbours are read back too, because a chain linked wrongly could overwrite their data.
  EXPECT_EQ(Type("N.BIN"), Pattern(4 * 512, 6));
  EXPECT_EQ(Type("A.BIN"), Pattern(3 * 512, 3));
  EXPECT_EQ(Fsck(), "");
}

// The root directory of a FAT12 or FAT16 volume has a fixed size. Sixteen files fill its 16
// entries, and a seventeenth is refused although clusters are still free.
TEST_F(Volume, AFullRootDirectoryIsAccessDenied) {
  Mkfs("-r 16", 1440);
  for (int i = 0; i < 16; ++i) Put("F" + std::to_string(i) + ".TXT", "x");
  OpenOk();
  FatFile f;
  EXPECT_EQ(vol_.Create(N("ONEMORE TXT"), 0, &f), FatResult::kAccessDenied);
  // Needs no new entry, so it succeeds even though the directory is full.
  EXPECT_EQ(vol_.Create(N("F3      TXT"), 0, &f), FatResult::kOk) << "an existing one is emptied";
}

// ---- Cutting and freeing ------------------------------------------------------------

struct Cut {
  const char* id;
  uint32_t size, at;  // in bytes of a 512-byte-cluster floppy
};
// Cases show as their ids in test names and failures.
void PrintTo(const Cut& c, std::ostream* os) { *os << c.id; }

// 3 * 512 + 5 = 1,541 bytes take four clusters. Cutting to 0 frees four, cutting to 612 or to
// 1,024 keeps two and frees two, and cutting at the size frees none.
const Cut kCuts[] = {
    {"to_zero", 3 * 512 + 5, 0},
    {"inside_a_cluster", 3 * 512 + 5, 512 + 100},
    {"at_a_cluster_boundary", 3 * 512 + 5, 1024},
    {"at_the_size", 3 * 512 + 5, 3 * 512 + 5},
};

class Cuts : public Volume, public ::testing::WithParamInterface<Cut> {};

TEST_P(Cuts, TheFileIsCutAndItsClustersAreFreeAgain) {
  const Cut& c = GetParam();
  Mkfs("", 1440);
  // Files on both sides of the one being cut show whether the cut frees or changes clusters that
  // belong to others.
  Put("BEFORE.BIN", Pattern(700, 1));
  Put("QD271.TXT", Pattern(c.size, 2));
  Put("AFTER.BIN", Pattern(900, 3));
  const uint64_t free_before = FreeBytes();
  const std::string dir_before = Dir();
  OpenOk();
  ExpectFreeCountIsTheScan();  // counted before the cut, kept through it
  FatFile f;
  ASSERT_EQ(vol_.OpenFile(N("QD271   TXT"), true, &f), FatResult::kOk);
  ASSERT_EQ(vol_.Truncate(f, c.at), FatResult::kOk);
  ASSERT_EQ(vol_.CloseFile(f), FatResult::kOk);
  // Both sizes are rounded up to whole clusters. For a cut from 1,541 to 612: 2052 / 512 = 4 less
  // 1123 / 512 = 2, so two clusters are freed.
  const uint32_t freed = (c.size + 511) / 512 - (c.at + 511) / 512;
  ExpectFreeCountIsTheScan();
  // The volume's own count is checked while it is open, and mtools counts again from the image
  // after the close.
  EXPECT_EQ(512u * uint64_t(vol_.FreeClusters()), free_before + 512u * freed);
  vol_.Close();
  EXPECT_EQ(FreeBytes(), free_before + 512u * freed);
  EXPECT_EQ(Type("QD271.TXT"), Pattern(c.size, 2).substr(0, c.at));
  EXPECT_EQ(Type("BEFORE.BIN"), Pattern(700, 1));
  EXPECT_EQ(Type("AFTER.BIN"), Pattern(900, 3));
  EXPECT_EQ(Fsck(), "");
  // Opened again so that the entry comes from the image and not from what the earlier session held
  // in memory.
  if (c.at == 0) {
    OpenOk();
    uint32_t slot;
    DirEntry e;
    ASSERT_EQ(vol_.Lookup(N("QD271   TXT"), &slot, &e), FatResult::kOk);
    EXPECT_EQ(LoadWord(e.cluster), 0) << "an empty file has no cluster";
  }
  (void)dir_before;
}

INSTANTIATE_TEST_SUITE_P(Floppy, Cuts, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.id); });

// Create on an existing name works like a cut to zero: 5,000 bytes occupy ten clusters of 512, and
// all ten must be free afterwards.
TEST_F(Volume, CreateOverAFileEmptiesItAndFreesItsWholeChain) {
  Mkfs("", 1440);
  Put("QD271.TXT", Pattern(5000, 2));
  Put("AFTER.BIN", Pattern(900, 3));
  const uint64_t free_before = FreeBytes();
  OpenOk();
  ExpectFreeCountIsTheScan();
  FatFile f;
  ASSERT_EQ(vol_.Create(N("QD271   TXT"), 0, &f), FatResult::kOk);
  ASSERT_EQ(vol_.CloseFile(f), FatResult::kOk);
  ExpectFreeCountIsTheScan();
  vol_.Close();
  EXPECT_EQ(FreeBytes(), free_before + 512u * 10);
  EXPECT_EQ(Type("QD271.TXT"), "");
  EXPECT_EQ(Type("AFTER.BIN"), Pattern(900, 3));
  EXPECT_EQ(Fsck(), "");
}

// ---- Corrupt chains, full disks, write protection -------------------------------------

struct Damage {
  const char* id;
  int link;          // which link of a 4-cluster file's chain is changed (0: first)
  int value;         // what the FAT says there instead (-1: the first cluster)
  bool read_fails;   // reading the file's bytes meets it too
};
// Cases show as their ids in test names and failures.
void PrintTo(const Damage& c, std::ostream* os) { *os << c.id; }

// Reading 2,048 bytes needs four clusters and so three links. A wrong value in link 3, the last,
// is therefore not met by reading, but freeing the chain follows it. F00h = 3840 lies above the
// last cluster of a 1.44 MB floppy, and FF7h is the FAT12 mark for a bad cluster.
const Damage kDamages[] = {
    {"loop_back_to_the_start", 3, -1, false},
    {"outside_the_volume", 1, 0xF00, true},
    {"free_cluster_in_the_chain", 1, 0x000, true},
    {"bad_cluster_in_the_chain", 2, 0xFF7, true},
};

class Damaged : public Volume, public ::testing::WithParamInterface<Damage> {};

// Freeing a chain has to find the damage before it changes anything; otherwise a part of the chain
// would already be free when the error is returned. The image is compared byte for byte to show
// this.
TEST_P(Damaged, IsCorruptionAndNothingChanges) {
  const Damage& d = GetParam();
  Mkfs("", 1440);
  Put("A.BIN", Pattern(600, 1));
  Put("QD271.TXT", Pattern(4 * 512, 2));
  const std::vector<uint32_t> chain = Clusters("QD271.TXT");
  ASSERT_EQ(chain.size(), 4u);
  SetFloppyEntry(chain[size_t(d.link)], uint16_t(d.value < 0 ? chain[0] : uint32_t(d.value)));
  // Taken after the damage is in place, so the comparison at the end sees only what the volume
  // did.
  const std::string img = ReadFile(image_);
  OpenOk();
  FatFile f;
  ASSERT_EQ(vol_.OpenFile(N("QD271   TXT"), true, &f), FatResult::kOk);
  EXPECT_EQ(vol_.Truncate(f, 0), FatResult::kCorrupt);
  EXPECT_EQ(vol_.Create(N("QD271   TXT"), 0, &f), FatResult::kCorrupt);
  FatResult r;
  // Passing &r keeps ReadAll from failing the test, since an error is the expected result in most
  // of these cases.
  ReadAll("QD271.TXT", &r);
  EXPECT_EQ(r, d.read_fails ? FatResult::kCorrupt : FatResult::kOk);
  vol_.Close();
  EXPECT_TRUE(ReadFile(image_) == img);
}

INSTANTIATE_TEST_SUITE_P(Floppy, Damaged, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(Volume, AFullDiskGivesAShortCount) {
  Mkfs("", 1440);
  // Free space is whole clusters, so taking off 512 + 100 bytes and rounding up to clusters leaves
  // exactly one free. With 10 free the filler has 4,508 bytes and takes 9.
  Put("FILLER.BIN", Pattern(FreeBytes() - 512 - 100, 9));
  OpenOk();
  EXPECT_EQ(vol_.FreeClusters(), 1u);  // what LAST.BIN gets
  const std::string data = Pattern(2000, 4);
  FatFile f;
  ASSERT_EQ(vol_.Create(N("LAST    BIN"), 0, &f), FatResult::kOk);
  uint32_t done = 0;
  // A full disk is no error at this level: the result is kOk and `done` tells how much fitted,
  // here one cluster of the 2,000 bytes.
  ASSERT_EQ(vol_.Write(f, 0, reinterpret_cast<const uint8_t*>(data.data()), 2000, &done),
            FatResult::kOk);
  EXPECT_EQ(done, 512u);
  // `done` is passed by value as the offset, 512, before the call stores the new count in it. The
  // write needs a new cluster, finds none and reports 0 bytes.
  ASSERT_EQ(vol_.Write(f, done, reinterpret_cast<const uint8_t*>(data.data()), 10, &done),
            FatResult::kOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(vol_.CloseFile(f), FatResult::kOk);
  EXPECT_EQ(vol_.FreeClusters(), 0u);
  ExpectFreeCountIsTheScan();
  vol_.Close();
  EXPECT_EQ(FreeBytes(), 0u);
  EXPECT_EQ(Type("LAST.BIN"), data.substr(0, 512));
  EXPECT_EQ(Fsck(), "");
}

// ---- The free-cluster count ----------------------------------------------------------

struct Churn {
  const char* id;
  const char* mkfs;  // mkfs.fat options
  unsigned kib;
};
// Cases show as their ids in test names and failures.
void PrintTo(const Churn& c, std::ostream* os) { *os << c.id; }

// The options keep the FAT16 clusters at one sector, so the same steps run on both entry widths
// with small clusters.
const Churn kChurns[] = {
    {"fat12_floppy", "", 1440},
    {"fat16", "-F 16 -s 1", 8192},
};

class Churns : public Volume, public ::testing::WithParamInterface<Churn> {
 protected:
  // One step of a seeded sequence on file `name` of `dir`: create (or
  // empty) and write, write inside or at the end, write until the disk is
  // full, cut, delete.
  void Step(uint32_t pick, uint32_t size_pick, uint16_t dir, const std::string& name11) {
    // Shared by the steps, and large enough that a few dozen files can fill the disk.
    static const std::string bytes = Pattern(96 * 1024, 7);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    FatFile f;
    uint32_t slot, done;
    DirEntry e;
    const bool exists = vol_.Lookup(N(name11), &slot, &e, dir) == FatResult::kOk;
    // A missing file is created whatever the pick says, and the step then goes on with the
    // operation chosen below, on an empty file.
    if (!exists || pick % 6 == 0) {
      ASSERT_EQ(vol_.Create(N(name11), 0, &f, dir), FatResult::kOk);
    } else if (pick % 6 == 5) {
      // Uses the slot that the lookup just found. Nothing was opened, so the step ends here
      // without a close.
      ASSERT_EQ(vol_.Delete(dir, slot), FatResult::kOk);
      return;
    } else {
      ASSERT_EQ(vol_.OpenFile(N(name11), true, &f, dir), FatResult::kOk);
    }
    // Lies between 0 and the size inclusive, so a write may begin at the end of the file but not
    // beyond it. A size of 700 gives offsets 0 to 700.
    const uint32_t at = f.size ? size_pick % (f.size + 1) : 0;
    if (pick % 6 == 3) {
      ASSERT_EQ(vol_.Truncate(f, at), FatResult::kOk);
    } else if (pick % 6 == 4 && pick % 5 == 0) {  // until the disk is full
      for (uint32_t pos = f.size; ; pos += done) {
        ASSERT_EQ(vol_.Write(f, pos, data, uint32_t(bytes.size()), &done), FatResult::kOk);
        // A short count, possibly 0, is the only sign that the disk is full, and it ends the loop.
        if (done < bytes.size()) break;
      }
    } else {
      // The count is not checked, since an earlier step may have left too little room; a short
      // write is still kOk.
      ASSERT_EQ(vol_.Write(f, at, data, size_pick % uint32_t(bytes.size()), &done),
                FatResult::kOk);
    }
    ASSERT_EQ(vol_.CloseFile(f), FatResult::kOk);
  }
};

// A seeded sequence of creates, writes, cuts and deletes (in the root and in
// a subdirectory that grows): after each the count is what a scan of the FAT
// finds, and at the end what mtools finds free; fsck finds the image clean.
TEST_P(Churns, TheFreeCountIsTheScanAfterEachStep) {
  const Churn& c = GetParam();
  Mkfs(c.mkfs, c.kib);
  Mtools("mmd", "::SUB");
  OpenOk();
  uint16_t sub;
  // Gives the value that names SUB in later calls; 0 stands for the root.
  ASSERT_EQ(vol_.OpenDirectory(N("SUB        "), 0, &sub), FatResult::kOk);
  ExpectFreeCountIsTheScan();
  // The generator must not start at 0, because shifts and exclusive ors would keep it there. The
  // fixed seed makes a failing step reproducible.
  uint32_t x = 271;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  // An ASSERT inside Step leaves only Step, so HasFailure stops the sequence at the first wrong
  // step instead of repeating the error 600 times.
  for (int step = 0; step < 600 && !HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // A 512-byte cluster holds 16 entries of 32 bytes. Thirty files with the entries . and ..
    // would make 32, so SUB needs a second cluster once enough of them exist.
    const uint32_t file = next() % 40;  // 10 in the root, 30 in SUB: it grows past a cluster
    const uint16_t dir = file < 10 ? 0 : sub;
    Step(next(), next(), dir, Name11("F" + std::to_string(file) + ".BIN"));
    ExpectFreeCountIsTheScan();
  }
  // Taken before the close, for mtools to confirm from the image alone.
  const uint64_t free_bytes = uint64_t(vol_.FreeClusters()) * vol_.cluster_bytes();
  vol_.Close();
  EXPECT_EQ(FreeBytes(), free_bytes);
  EXPECT_EQ(Fsck(), "");
}

INSTANTIATE_TEST_SUITE_P(Images, Churns, ::testing::ValuesIn(kChurns),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(Volume, AWriteProtectedDiskRefusesEveryChange) {
  Mkfs("", 1440);
  Put("QD271.TXT", Pattern(3000, 2));
  const std::string img = ReadFile(image_);
  // The first pass asks for write protection in Open. The second does not ask, and the read-only
  // mode of the image file must have the same effect.
  for (bool by_mode : {false, true}) {
    if (by_mode) ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
    OpenOk(!by_mode);
    EXPECT_TRUE(vol_.write_protected());
    FatFile f;
    EXPECT_EQ(vol_.Create(N("NEW     TXT"), 0, &f), FatResult::kWriteProtected);
    EXPECT_EQ(vol_.Create(N("QD271   TXT"), 0, &f), FatResult::kWriteProtected);
    // Opening for writing succeeds on a protected disk; the refusal comes with the first change.
    ASSERT_EQ(vol_.OpenFile(N("QD271   TXT"), true, &f), FatResult::kOk);
    uint32_t done;
    EXPECT_EQ(vol_.Write(f, 0, N("xx"), 2, &done), FatResult::kWriteProtected);
    EXPECT_EQ(vol_.Truncate(f, 0), FatResult::kWriteProtected);
    EXPECT_EQ(ReadAll("QD271.TXT"), Pattern(3000, 2));
    vol_.Close();
    EXPECT_TRUE(ReadFile(image_) == img);
  }
}

// Compares the images sector by sector, so a write that strays into another file, another FAT
// sector or the boot sector shows up as an extra number in the set.
TEST_F(Volume, OnlyTheSectorsThatChangeAreWritten) {
  Mkfs("", 1440);
  Put("A.BIN", Pattern(3000, 1));
  const std::string before = ReadFile(image_);
  OpenOk();
  WriteFile("B.BIN", "ten bytes!");
  vol_.Close();
  const std::string after = ReadFile(image_);
  ASSERT_EQ(after.size(), before.size());
  const uint32_t c = Clusters("B.BIN").at(0);
  // Cluster numbers start at 2, so cluster c lies c - 2 sectors into the data area of this floppy,
  // which has one sector per cluster. Cluster 8 would be its seventh sector.
  const std::set<size_t> expected = {
      size_t(kFloppyRoot) / 512,                          // the entry (slot 1)
      Fat12At(kFloppyFat1, c) / 512,                      // its FAT entry, both copies
      Fat12At(kFloppyFat2, c) / 512,
      size_t(kFloppyData) / 512 + (c - 2),                // its one cluster
  };
  std::set<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) changed.insert(i / 512);
  EXPECT_EQ(changed, expected);
}

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

// Damaged images, made reproducibly from a floppy: random bytes in the BPB,
// the FATs and the root directory. Whatever the damage, every operation
// ends (no hang), reads and writes nothing outside the image, and the image
// keeps its size.
TEST_F(Volume, DamagedImagesNeverHangOrLeaveTheImage) {
  Mkfs("", 1440);
  Put("A.TXT", Pattern(3000, 1));
  Put("QD271.TXT", Pattern(5000, 2));
  Put("TALMIR.EXE", Pattern(700, 3));
  Mtools("mmd", "::SUB");
  Put("SUB/IN.TXT", Pattern(900, 4));
  const std::string clean = ReadFile(image_);
  // SUB's cluster comes one before the cluster c of its file, and cluster 2 is at the start of the
  // data area, hence c - 3. For c = 21 the directory begins 18 * 512 = 9,216 bytes into it.
  const size_t sub = size_t(kFloppyData) + (Clusters("SUB/IN.TXT").at(0) - 3) * 512;
  uint32_t x = 12345;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::string img = clean;
    // One to eight bytes are hit in each round, so that many images still open and the later
    // operations get to meet the damage.
    const int hits = 1 + int(next() % 8);
    for (int i = 0; i < hits; ++i) {
      // The BPB, the first FAT's first entries, the root's first entries,
      // the subdirectory's cluster (just before its file's).
      const size_t areas[][2] = {
          {0x0B, 0x20}, {kFloppyFat1, 64}, {kFloppyRoot, 5 * 32}, {sub, 4 * 32}};
      const auto& area = areas[next() % 4];
      img[area[0] + next() % area[1]] = char(next());
    }
    hostdos_test::WriteFile(image_, img);
    char why[200];
    // A refusal is a proper answer to a damaged boot sector. The round then ends without a volume
    // to close.
    if (!vol_.Open(image_.c_str(), false, why, sizeof why)) continue;
    ++opened;
    uint32_t slot;
    DirEntry e;
    vol_.Search(N("???????????"), 0, &slot, &e);
    for (const char* name : {"A       TXT", "QD271   TXT", "TALMIR  EXE"}) {
      FatResult r;
      // The results are left unchecked on purpose: with random damage either outcome is right, and
      // what matters is that the call returns.
      ReadAll(name[0] == 'A' ? "A.TXT" : name[0] == 'Q' ? "QD271.TXT" : "TALMIR.EXE", &r);
    }
    FatFile f;
    if (vol_.OpenFile(N("QD271   TXT"), true, &f) == FatResult::kOk) {
      uint32_t done;
      vol_.Write(f, 0, N("12345678"), 8, &done);
      vol_.Truncate(f, done);
      vol_.CloseFile(f);
    }
    uint16_t dir;
    if (vol_.OpenDirectory(N("SUB        "), 0, &dir) == FatResult::kOk) {
      if (vol_.OpenFile(N("IN      TXT"), false, &f, dir) == FatResult::kOk) {
        uint8_t buf[1000];
        uint32_t done;
        vol_.Read(f, 0, buf, sizeof buf, &done);
      }
      // Twenty more entries do not fit in SUB's single cluster of 16, so the directory has to grow
      // along a chain that may be damaged.
      for (int i = 0; i < 20; ++i) {
        std::string name = Name11("N" + std::to_string(i) + ".TXT");
        if (vol_.Create(N(name), 0, &f, dir) == FatResult::kOk) vol_.CloseFile(f);
      }
    }
    if (vol_.Create(N("NEW     TXT"), 0, &f) == FatResult::kOk) {
      uint32_t done;
      const std::string data = Pattern(2000, uint32_t(round));
      vol_.Write(f, 0, reinterpret_cast<const uint8_t*>(data.data()), 2000, &done);
      vol_.CloseFile(f);
    }
    vol_.Close();
    // Checked after the close, so that writes made at that point count too. A write past the end
    // would have made the file longer.
    ASSERT_EQ(ReadFile(image_).size(), clean.size()) << "round " << round;
  }
  // Guards the test itself: if Open refused nearly every image, the operations above would hardly
  // run and the test would still pass.
  EXPECT_GT(opened, 100) << "most damage leaves a volume to work on";
}

}  // namespace
}  // namespace fat_test
