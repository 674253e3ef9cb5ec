// The FAT drive under hostdos's own services (3Ch 3Dh 3Fh 40h 3Eh 11h), on
// images made by mkfs.fat and mtools.
#include "hostdos/drive_fat.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "hostdos/dos.h"
#include "fat_images.h"
#include "services/program_files.h"
#include "support.h"

namespace fat_test {
namespace {

using hostdos::Dos;
using hostdos::Outcome;
using hostdos::Regs;
using hostdos_test::Carry;
using hostdos_test::ErrorOf;

constexpr uint16_t kSeg = 0x1000, kName = 0x0000, kBuf = 0x0200, kDta = 0x0100, kFcb = 0x0180;

class FatDriveServices : public ImageTest {
 protected:
  void Mount() {
    char why[200] = "";
    ASSERT_TRUE(drive_.Mount(image_.c_str(), false, why, sizeof why)) << why;
    hostdos::Config config;
    config.drive = &drive_;
    dos_ = std::make_unique<Dos>(config);
  }
  Regs Call(uint8_t ah, uint8_t al = 0, Outcome expect = Outcome::kDone) {
    r_.set_ah(ah);
    r_.set_al(al);
    r_.ds = kSeg;
    EXPECT_EQ(dos_->Call(r_, mem_), expect) << "AH=" << int(ah);
    return r_;
  }
  Regs Named(uint8_t ah, const std::string& name, uint8_t al = 0, uint16_t cx = 0,
             Outcome expect = Outcome::kDone) {
    mem_.Put(kSeg, kName, name);
    r_ = Regs{};
    r_.dx = kName;
    r_.cx = cx;
    return Call(ah, al, expect);
  }
  std::string ReadHandle(uint16_t h) {
    std::string got;
    for (;;) {
      r_ = Regs{};
      r_.bx = h;
      r_.cx = 300;
      r_.dx = kBuf;
      Call(0x3F);
      EXPECT_FALSE(Carry(r_));
      if (Carry(r_) || r_.ax == 0) return got;
      got += mem_.Get(kSeg, kBuf, r_.ax);
    }
  }
  void WriteHandle(uint16_t h, const std::string& bytes) {
    mem_.Put(kSeg, kBuf, bytes, false);
    r_ = Regs{};
    r_.bx = h;
    r_.cx = uint16_t(bytes.size());
    r_.dx = kBuf;
    Call(0x40);
    EXPECT_FALSE(Carry(r_));
    EXPECT_EQ(r_.ax, bytes.size());
  }
  void CloseHandle(uint16_t h) {
    r_ = Regs{};
    r_.bx = h;
    Call(0x3E);
    EXPECT_FALSE(Carry(r_));
  }

  // X.DAT made on a floppy, 3,000 bytes written, left open on handle *h.
  void OpenWithBytes(uint16_t* h) {
    Mkfs("", 1440);
    Mount();
    Regs r = Named(0x3C, "X.DAT");
    ASSERT_FALSE(Carry(r));
    *h = r.ax;
    WriteHandle(*h, Pattern(3000, 5));
  }

  hostdos::FatDrive drive_;
  std::unique_ptr<Dos> dos_;
  hostdos_test::FlatMemory mem_;
  Regs r_{};
};

TEST_F(FatDriveServices, HandlesReadAndWriteFilesThatMtoolsSees) {
  Mkfs("", 1440);
  const std::string old = Pattern(2500, 1);
  Put("OLD.BIN", old);
  Mount();
  Regs r = Named(0x3D, "c:\\old.bin", 0);
  ASSERT_FALSE(Carry(r));
  EXPECT_EQ(ReadHandle(r.ax), old);
  CloseHandle(r.ax);

  r = Named(0x3C, "New.Txt");
  ASSERT_FALSE(Carry(r));
  const uint16_t h = r.ax;
  WriteHandle(h, "first ");
  WriteHandle(h, Pattern(1500, 2));
  CloseHandle(h);
  EXPECT_EQ(Type("NEW.TXT"), "first " + Pattern(1500, 2));
  EXPECT_EQ(Fsck(), "");
}

// An end that is not the program's own (a signal, a crash) has hostdos
// close the program's files as 4Ch does (a duplicate too), but never while
// a call of the drive is under way.
TEST_F(FatDriveServices, TheProgramsFilesAreClosedByHostdosOutsideACallOfTheDrive) {
  uint16_t h;
  ASSERT_NO_FATAL_FAILURE(OpenWithBytes(&h));
  r_ = Regs{};
  r_.bx = h;
  ASSERT_FALSE(Carry(Call(0x45)));
  {
    hostdos::internal::DriveSpan call;
    EXPECT_FALSE(hostdos::CloseProgramFiles());
  }
  EXPECT_EQ(Type("X.DAT"), "") << "still open: the entry as 3Ch made it";
  EXPECT_TRUE(hostdos::CloseProgramFiles());
  EXPECT_EQ(Type("X.DAT"), Pattern(3000, 5));
  EXPECT_EQ(Fsck(), "");
}

// An ending signal during a call of the drive waits for the call's end,
// then the files are closed and the process ends by it.
TEST_F(FatDriveServices, AnEndingSignalInACallOfTheDriveEndsAtTheCallsEnd) {
  uint16_t h;
  ASSERT_NO_FATAL_FAILURE(OpenWithBytes(&h));
  EXPECT_EXIT(
      {
        hostdos::internal::DriveSpan call;
        hostdos::EndProgramBySignal(SIGTERM);
        std::fputs("the call went on\n", stderr);
      },
      ::testing::KilledBySignal(SIGTERM), "the call went on");
  EXPECT_EQ(Type("X.DAT"), Pattern(3000, 5));
  EXPECT_EQ(Fsck(), "");
}

struct Refusal {
  const char* id;
  uint8_t ah, al;
  const char* name;
  uint16_t error;
};
// Cases show as their ids in test names and failures.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.id; }

const Refusal kRefusals[] = {
    {"open_missing", 0x3D, 0, "MISSING.TXT", 2},
    {"open_in_a_missing_directory", 0x3D, 0, "NODIR\\IN.TXT", 3},
    {"create_in_a_missing_directory", 0x3C, 0, "NODIR\\NEW.TXT", 3},
    {"a_file_as_a_directory", 0x3C, 0, "RO.TXT\\NEW.TXT", 3},
    {"open_missing_in_a_subdirectory", 0x3D, 0, "SUBDIR\\NONE.TXT", 2},
    {"open_a_directory", 0x3D, 0, "SUBDIR", 5},
    {"create_over_a_directory", 0x3C, 0, "SUBDIR", 5},
    {"open_read_only_for_writing", 0x3D, 1, "RO.TXT", 5},
    {"create_over_read_only", 0x3C, 0, "RO.TXT", 5},
    {"create_with_a_wildcard", 0x3C, 0, "A*B.TXT", 3},
    // DEL (7Fh): fsck.fat calls such a short name bad; every service refuses it.
    {"create_with_del", 0x3C, 0, "A\x7F.TXT", 3},
    {"create_new_with_del", 0x5B, 0, "A\x7F.TXT", 3},
    {"open_with_del", 0x3D, 0, "A\x7F.TXT", 2},
    {"attributes_with_del", 0x43, 0, "A\x7F.TXT", 2},
};

class FatDriveRefusals : public FatDriveServices,
                         public ::testing::WithParamInterface<Refusal> {};

TEST_P(FatDriveRefusals, AreDosErrorsAndChangeNothing) {
  const Refusal& c = GetParam();
  Mkfs("", 1440);
  Mtools("mmd", "::SUBDIR");
  Put("SUBDIR/IN.TXT", "in");
  Put("RO.TXT", "read only");
  Mtools("mattrib", "+r ::RO.TXT");
  const std::string before = ReadFile(image_);
  Mount();
  Regs r = Named(c.ah, c.name, c.al);
  EXPECT_EQ(ErrorOf(r), c.error);
  EXPECT_TRUE(ReadFile(image_) == before);
}

INSTANTIATE_TEST_SUITE_P(Floppy, FatDriveRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.id); });

// A device name opens DOS's device in a directory that is there, as on the
// host drive ("IF EXIST SUB\NUL"); a missing one, or a file on the way, is
// path not found.
TEST_F(FatDriveServices, ADeviceNameOpensInADirectoryThatIsThere) {
  Mkfs("", 1440);
  Mtools("mmd", "::SUB");
  Mtools("mmd", "::SUB/DEEPER");
  Put("PLAIN.TXT", "plain");
  const std::string before = ReadFile(image_);
  Mount();
  const struct {
    const char* name;
    uint8_t ah;
    uint16_t error;  // 0: opened, 44h says NUL
  } kCases[] = {
      {"SUB\\NUL", 0x3D, 0},        {"c:\\sub\\deeper\\nul.txt", 0x3D, 0},
      {"SUB\\NUL", 0x3C, 0},        {"NOSUCH\\NUL", 0x3D, 3},
      {"PLAIN.TXT\\NUL", 0x3D, 3},  {"SUB\\NOSUCH\\CON", 0x3C, 3},
  };
  for (const auto& c : kCases) {
    Regs r = Named(c.ah, c.name, 2);
    EXPECT_EQ(Carry(r), c.error != 0) << c.name;
    if (c.error) {
      EXPECT_EQ(r.ax, c.error) << c.name;
      continue;
    }
    const uint16_t h = r.ax;
    r_ = Regs{};
    r_.bx = h;
    Call(0x44, 0x00);
    EXPECT_EQ(r_.dx, 0x84) << c.name;
    CloseHandle(h);
  }
  EXPECT_TRUE(ReadFile(image_) == before);
}

TEST_F(FatDriveServices, FilesInSubdirectoriesAreReadAndWritten) {
  Mkfs("", 1440);
  Mtools("mmd", "::SUBDIR");
  Mtools("mmd", "::SUBDIR/DEEPER");
  Put("SUBDIR/IN.TXT", "in the subdirectory");
  Mount();
  Regs r = Named(0x3D, "C:\\subdir\\in.txt", 0);
  ASSERT_FALSE(Carry(r));
  EXPECT_EQ(ReadHandle(r.ax), "in the subdirectory");
  CloseHandle(r.ax);
  r = Named(0x3C, "subdir/deeper/new.txt");
  ASSERT_FALSE(Carry(r));
  WriteHandle(r.ax, Pattern(1300, 4));
  CloseHandle(r.ax);
  EXPECT_TRUE(Type("SUBDIR/DEEPER/NEW.TXT") == Pattern(1300, 4));
  EXPECT_EQ(Fsck(), "");
}

TEST_F(FatDriveServices, AFullSubdirectoryGrowsByAClusterOfFreeEntries) {
  Mkfs("", 1440);  // 512-byte clusters: 16 entries each, "." and ".." among them
  Mtools("mmd", "::SUBDIR");
  const uint64_t free_before = FreeBytes();
  Mount();
  for (int i = 0; i < 40; ++i) {
    Regs r = Named(0x3C, "SUBDIR\\F" + std::to_string(i) + ".TXT");
    ASSERT_FALSE(Carry(r)) << i;
    WriteHandle(r.ax, "file " + std::to_string(i));
    CloseHandle(r.ax);
  }
  for (int i = 0; i < 40; i += 13)
    EXPECT_EQ(Type("SUBDIR/F" + std::to_string(i) + ".TXT"), "file " + std::to_string(i));
  // 42 entries take 3 clusters, 2 more than before; 40 files one each.
  EXPECT_EQ(FreeBytes(), free_before - 512u * (2 + 40));
  EXPECT_EQ(Fsck(), "");
}

TEST_F(FatDriveServices, LongNamesAreCutTo83AsDosCutsThem) {
  Mkfs("", 1440);
  Mount();
  Regs r = Named(0x3C, "longername.text");
  ASSERT_FALSE(Carry(r));
  WriteHandle(r.ax, "x");
  CloseHandle(r.ax);
  EXPECT_EQ(Type("LONGERNA.TEX"), "x");
}

// The bytes of names that DOS takes and fsck.fat accepts too are kept: the
// image stays clean (E5h first is written as 05h, as DOS writes it).
TEST_F(FatDriveServices, NamesThatFsckAcceptsAreMade) {
  Mkfs("", 1440);
  Mount();
  const char* const kNames[] = {"A B.TXT", "\xE5X.TXT", "\x80\xFF.~{}", "!#$%&'()-.@^_",
                                "`Z.\xB0"};
  for (const char* name : kNames) {
    Regs r = Named(0x3C, name);
    ASSERT_FALSE(Carry(r)) << name << ": " << r.ax;
    CloseHandle(r.ax);
  }
  for (const char* name : kNames) {
    Regs r = Named(0x3D, name);
    ASSERT_FALSE(Carry(r)) << name << ": " << r.ax;
    CloseHandle(r.ax);
  }
  dos_.reset();
  EXPECT_EQ(Fsck(), "");
}

// 56h takes its new name through the same rule as 3Ch.
TEST_F(FatDriveServices, ARenameToADelNameIsRefused) {
  Mkfs("", 1440);
  Put("F.TXT", "f");
  const std::string before = ReadFile(image_);
  Mount();
  mem_.Put(kSeg, kName, "F.TXT");
  mem_.Put(kSeg, kBuf, "A\x7F.TXT");
  r_ = Regs{};
  r_.dx = kName;
  r_.es = kSeg;
  r_.di = kBuf;
  Regs r = Call(0x56);
  EXPECT_EQ(ErrorOf(r), 3);
  dos_.reset();
  EXPECT_TRUE(ReadFile(image_) == before);
}

TEST_F(FatDriveServices, ACorruptChainIsGeneralFailureAtTheRead) {
  Mkfs("", 1440);
  Put("A.BIN", Pattern(3 * 512, 1));
  // The first cluster (2) links to a cluster outside the volume.
  std::string img = ReadFile(image_);
  for (size_t fat : {512u, 512u * 10}) {
    img[fat + 3] = char(0xF0);  // entry 2: low byte
    img[fat + 4] = char((uint8_t(img[fat + 4]) & 0xF0) | 0x0E);  // entry 2 = EF0h
  }
  hostdos_test::WriteFile(image_, img);
  Mount();
  Regs r = Named(0x3D, "A.BIN", 0);
  ASSERT_FALSE(Carry(r));
  const uint16_t h = r.ax;
  r_ = Regs{};
  r_.bx = h;
  r_.cx = 2000;
  r_.dx = kBuf;
  Call(0x3F, 0, Outcome::kCritical);
  EXPECT_EQ(dos_->critical().code, 0x0C);
  EXPECT_FALSE(dos_->critical().write);
}

TEST_F(FatDriveServices, AnImageWithoutWritePermissionIsAWriteProtectedDisk) {
  Mkfs("", 1440);
  Put("QD271.TXT", "12345");
  ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
  const std::string before = ReadFile(image_);
  Mount();
  Named(0x3C, "CHECK.VAL", 0, 0, Outcome::kCritical);
  EXPECT_EQ(dos_->critical().code, 0x00);
  EXPECT_TRUE(dos_->critical().write);
  Regs r = Named(0x3D, "QD271.TXT", 1);
  ASSERT_FALSE(Carry(r)) << "opening changes nothing";
  r_ = Regs{};
  r_.bx = r.ax;
  Call(0x40, 0, Outcome::kCritical);  // the zero-byte cut
  EXPECT_EQ(dos_->critical().code, 0x00);
  EXPECT_TRUE(ReadFile(image_) == before);
}

TEST_F(FatDriveServices, TheFcbSearchFillsTheDtaWithTheEntryOnTheDisk) {
  Mkfs("", 1440);
  Put("TALMIR.EXE", Pattern(1700, 3));
  const std::vector<uint32_t> chain = Clusters("TALMIR.EXE");
  Mount();
  r_ = Regs{};
  r_.dx = kDta;
  Call(0x1A);
  mem_.Put(kSeg, kFcb, std::string(1, '\0') + "TALMIR  EXE" + std::string(25, '\0'), false);
  r_ = Regs{};
  r_.dx = kFcb;
  Call(0x11);
  ASSERT_EQ(r_.al(), 0x00);
  const std::string dta = mem_.Get(kSeg, kDta, 33);
  const std::string img = ReadFile(image_);
  EXPECT_EQ(dta[0], 3);  // C:
  EXPECT_EQ(dta.substr(1), img.substr(kFloppyRoot, 32));  // slot 0 of the root
  EXPECT_EQ(uint8_t(dta[27]) | uint8_t(dta[28]) << 8, int(chain[0]));
}

}  // namespace
}  // namespace fat_test
