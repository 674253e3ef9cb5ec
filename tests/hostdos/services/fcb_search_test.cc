// 11h, find first with a normal FCB.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "support.h"

namespace hostdos_test {
namespace {

// Runs find-first calls through a Machine and checks the answers against real files made in a
// scratch directory. Search points the DTA, writes a 37-byte FCB, makes the call and returns AL
// with a copy of the DTA, whose fields Found decodes. Expected works out the cluster number
// separately from the host's stat, so it can also tell which of several matching files was found.
// A failed search leaves the DTA as it was, so AL has to be checked before the fields mean
// anything.
constexpr uint16_t kFcbOff = 0x0300;

// Byte 0 of the DTA is the drive, 1 to 11 the name, 12 the attribute; the words at 23 and 25 are
// time and date, 27 the cluster, 29 and 31 the size, low word first.
struct Found {
  uint8_t al;
  std::string dta;  // 33 bytes
  // The casts stop a signed char from extending its sign: bytes 80 01 give 0180h, not FF80h.
  uint16_t Word(int at) const { return uint16_t(uint8_t(dta[at]) | uint8_t(dta[at + 1]) << 8); }
  uint16_t cluster() const { return Word(27); }
  uint32_t size() const { return Word(29) | uint32_t(Word(31)) << 16; }
  std::string name() const { return dta.substr(1, 11); }
};

class FcbSearch : public InScratchDir {
 protected:
  // name11: 8 + 3 characters, blank padded.
  Found Search(const std::string& name11, uint8_t drive = 0) {
    Regs r = MakeRegs(0x1A);
    r.dx = kDtaOff;
    EXPECT_EQ(m_.Call(r), Outcome::kDone);
    // 1 + 11 + 25 = 37 bytes; the filler is not zero, so a call that cleared the rest of the FCB
    // would show.
    fcb_ = std::string(1, char(drive)) + name11 + std::string(25, '\x5A');
    m_.mem.Put(kDataSeg, kFcbOff, fcb_, false);
    // AL starts as 42h, neither 00h nor FFh, so a call that leaves AL alone cannot pass for an
    // answer.
    r = MakeRegs(0x11, 0x42);
    r.dx = kFcbOff;
    EXPECT_EQ(m_.Call(r), Outcome::kDone);
    EXPECT_EQ(m_.mem.Get(kDataSeg, kFcbOff, 37), fcb_) << "the FCB must stay as it was";
    return {r.al(), m_.mem.Get(kDataSeg, kDtaOff, 33)};
  }
  // The documented StartCluster of a host file, computed here on its own.
  static uint16_t Expected(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    if (st.st_size == 0) return 0;
    uint64_t x = uint64_t(st.st_ino) ^ (uint64_t(st.st_dev) * 0x9E3779B97F4A7C15ull);
    // XORs the four 16-bit words together: 0001000200030004h gives 1 ^ 2 ^ 3 ^ 4 = 4.
    uint16_t c = uint16_t(x ^ (x >> 16) ^ (x >> 32) ^ (x >> 48));
    // 0 is kept for empty files, so a fold that comes to 0 becomes 1.
    return c ? c : 1;
  }
  Machine m_;
  std::string fcb_;
};

TEST_F(FcbSearch, FindsAHostNameUpperCased) {
  WriteFile("talmir.exe", "MZ12345");
  Found f = Search("TALMIR  EXE");
  ASSERT_EQ(f.al, 0x00);
  EXPECT_EQ(f.dta[0], 3);  // C:
  EXPECT_EQ(f.name(), "TALMIR  EXE");
  EXPECT_EQ(uint8_t(f.dta[12]), 0x20);
  EXPECT_EQ(f.dta.substr(13, 10), std::string(10, '\0'));
  EXPECT_EQ(f.size(), 7u);
  EXPECT_EQ(f.cluster(), Expected("talmir.exe"));
  EXPECT_NE(f.cluster(), 0);
}

TEST_F(FcbSearch, LowerCaseFcbNameMatchesToo) {
  WriteFile("TALMIR.EXE", "x");
  EXPECT_EQ(Search("talmir  exe").al, 0x00);
}

TEST_F(FcbSearch, NotFoundLeavesTheDtaUntouched) {
  WriteFile("other.exe", "x");
  // Search sets only the DTA's address, so this pattern must survive the failed call.
  m_.mem.Put(kDataSeg, kDtaOff, std::string(33, '\xAA'), false);
  Found f = Search("TALMIR  EXE");
  EXPECT_EQ(f.al, 0xFF);
  EXPECT_EQ(f.dta, std::string(33, '\xAA'));
}

TEST_F(FcbSearch, SeesOnlyValid83Names) {
  // Each name breaks 8.3 in its own way, so even eleven question marks find nothing until ok_1.t
  // is there.
  for (const char* n : {"longfilename.txt", ".hidden", "a.b.c", "name.toolong", "with space.x",
                        "trailing.", "plus+.x"})
    WriteFile(n, "x");
  EXPECT_EQ(Search("???????????").al, 0xFF);
  WriteFile("ok_1.t", "x");
  Found f = Search("???????????");
  ASSERT_EQ(f.al, 0x00);
  EXPECT_EQ(f.name(), "OK_1    T  ");
}

TEST_F(FcbSearch, QuestionMarkMatchesAnyCharacterButNotMore) {
  WriteFile("talmir.exe", "x");
  EXPECT_EQ(Search("TALM??  E?E").al, 0x00);
  // The one '?' takes the I; the blank after it does not match the R.
  EXPECT_EQ(Search("TALM?   EXE").al, 0xFF);
  EXPECT_EQ(Search("TALMIR  EX ").al, 0xFF);
}

TEST_F(FcbSearch, PassesOverDirectoriesLinksAndFifos) {
  ASSERT_EQ(mkdir("talmir.exe", 0755), 0);
  EXPECT_EQ(Search("TALMIR  EXE").al, 0xFF);
  WriteFile("real", "x");
  ASSERT_EQ(rmdir("talmir.exe"), 0);
  ASSERT_EQ(symlink("real", "talmir.exe"), 0);
  EXPECT_EQ(Search("TALMIR  EXE").al, 0xFF);
  ASSERT_EQ(unlink("talmir.exe"), 0);
  ASSERT_EQ(mkfifo("talmir.exe", 0644), 0);
  EXPECT_EQ(Search("TALMIR  EXE").al, 0xFF);
}

TEST_F(FcbSearch, FirstMatchInDirectoryOrder) {
  for (const char* n : {"a1.txt", "a2.txt", "a3.txt", "b1.txt", "A4.TXT"}) WriteFile(n, n);
  std::string first;
  DIR* d = opendir(".");
  // The host's directory order is not sorted, so the expected file is read from the same directory
  // rather than assumed.
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() == 6 && (n[0] == 'a' || n[0] == 'A')) {
      first = n;
      break;
    }
  }
  closedir(d);
  Found f = Search("A?      TXT");
  ASSERT_EQ(f.al, 0x00);
  EXPECT_EQ(f.name(), "A" + std::string(1, first[1]) + "      TXT");
  EXPECT_EQ(f.cluster(), Expected(first));
}

// Without '?' only one spelling can match, in any case: the first of them in
// directory order wins, and a name that spells it but is no valid 8.3 name
// (a refused character) is still passed over.
TEST_F(FcbSearch, OneSpellingFirstInDirectoryOrder) {
  for (const char* n : {"talmir.ex", "talmirx.exe", "Talmir.Exe", "TALMIR.EXE", "talmir.exe",
                        "tal+ir.exe", "tal ir.exe"})
    WriteFile(n, n);
  std::string first;
  DIR* d = opendir(".");
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "Talmir.Exe" || n == "TALMIR.EXE" || n == "talmir.exe") {
      first = n;
      break;
    }
  }
  closedir(d);
  Found f = Search("TALMIR  EXE");
  ASSERT_EQ(f.al, 0x00);
  EXPECT_EQ(f.name(), "TALMIR  EXE");
  // All three spellings give the same DTA name; only the cluster, made from the inode, shows which
  // file was found.
  EXPECT_EQ(f.cluster(), Expected(first));
  EXPECT_EQ(Search("TAL+IR  EXE").al, 0xFF);
  EXPECT_EQ(Search("TAL IR  EXE").al, 0xFF);
}

TEST_F(FcbSearch, EmptyFileHasCluster0) {
  WriteFile("talmir.exe", "");
  Found f = Search("TALMIR  EXE");
  ASSERT_EQ(f.al, 0x00);
  EXPECT_EQ(f.cluster(), 0);
  EXPECT_EQ(f.size(), 0u);
}

TEST_F(FcbSearch, ClusterStaysWhileTheFileStaysAndChangesWithACopy) {
  WriteFile("talmir.exe", "first");
  uint16_t c1 = Search("TALMIR  EXE").cluster();
  EXPECT_EQ(Search("TALMIR  EXE").cluster(), c1);
  WriteFile("talmir.exe", "rewritten in place");  // same inode
  EXPECT_EQ(Search("TALMIR  EXE").cluster(), c1);
  // Replaced by a copy: a new inode under the same name.
  WriteFile("copy.tmp", "first");
  // Both files exist until the rename, so their inodes must differ; deleting and recreating could
  // reuse the number.
  ASSERT_EQ(rename("copy.tmp", "talmir.exe"), 0);
  uint16_t c2 = Search("TALMIR  EXE").cluster();
  EXPECT_NE(c2, 0);
  EXPECT_NE(c2, c1);
  EXPECT_EQ(c2, Expected("talmir.exe"));
}

TEST_F(FcbSearch, ReadOnlyByModeHasAttribute01) {
  WriteFile("talmir.exe", "x", 0444);
  Found f = Search("TALMIR  EXE");
  ASSERT_EQ(f.al, 0x00);
  // 20h as for a writable file, plus 01h because mode 0444 has no write bits.
  EXPECT_EQ(uint8_t(f.dta[12]), 0x21);
}

TEST_F(FcbSearch, DriveCFindsOtherDrivesDoNot) {
  WriteFile("talmir.exe", "x");
  // The FCB counts drives from 1 = A:, so 3 is C: and 4 is D:; 0 means the current drive.
  EXPECT_EQ(Search("TALMIR  EXE", 3).al, 0x00);
  EXPECT_EQ(Search("TALMIR  EXE", 1).al, 0xFF);
  EXPECT_EQ(Search("TALMIR  EXE", 4).al, 0xFF);
}

TEST_F(FcbSearch, TimeAndDateOfLastWriteInLocalTime) {
  WriteFile("talmir.exe", "x");
  tm t{};
  t.tm_year = 2020 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 17;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 31;
  // -1 lets mktime decide on daylight saving, so the local hour stays 13.
  t.tm_isdst = -1;
  timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "talmir.exe", times, 0), 0);
  Found f = Search("TALMIR  EXE");
  // Seconds are stored halved, 31 / 2 = 15, which makes the word 6DAFh.
  EXPECT_EQ(f.Word(23), (13 << 11) | (45 << 5) | 15);
  // Years count from 1980, so 2020 is 40, and months from 1: the word is 50B1h.
  EXPECT_EQ(f.Word(25), (40 << 9) | (5 << 5) | 17);
}

class FcbSearchDta : public InScratchDir {};

// No 1Ah is made here, so the answer must land at offset 80h of the configured PSP segment, with
// the FCB's drive 0 reported as 3.
TEST_F(FcbSearchDta, DefaultDtaIsPsp80) {
  WriteFile("talmir.exe", "x");
  hostdos::Config config;
  config.psp_segment = 0x2000;
  Machine m(config);
  // The length is given because the literal starts with a NUL, which would otherwise end the
  // string at once.
  m.mem.Put(kDataSeg, kFcbOff, std::string("\0TALMIR  EXE", 12), false);
  Regs r = MakeRegs(0x11);
  r.dx = kFcbOff;
  EXPECT_EQ(m.Call(r), Outcome::kDone);
  EXPECT_EQ(r.al(), 0);
  EXPECT_EQ(m.mem.Get(0x2000, 0x80, 12), std::string("\3TALMIR  EXE"));
}

}  // namespace
}  // namespace hostdos_test
