// 3Ch create, 3Dh open, 3Eh close, 3Fh read, 40h write on disk files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

namespace hostdos_test {
namespace {

class Files : public InScratchDir {
 protected:
  Machine m_;
};

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

TEST_F(Files, CreateMakesTheFileAsSpelledAndStartsAtHandle5) {
  Regs r = m_.Create("New.Txt");
  ASSERT_FALSE(Carry(r)) << r.ax;
  EXPECT_EQ(r.ax, 5);
  EXPECT_TRUE(Exists("New.Txt"));
  Regs w = m_.Write(r.ax, "hello");
  EXPECT_FALSE(Carry(w));
  EXPECT_EQ(w.ax, 5);
  EXPECT_FALSE(Carry(m_.Close(r.ax)));
  EXPECT_EQ(ReadFile("New.Txt"), "hello");
  struct stat st;
  ASSERT_EQ(stat("New.Txt", &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(Files, CreateTruncatesTheExistingEntryWhateverItsCase) {
  WriteFile("check.val", "old text");
  Regs r = m_.Create("CHECK.VAL");
  ASSERT_FALSE(Carry(r));
  EXPECT_FALSE(Exists("CHECK.VAL"));
  EXPECT_EQ(ReadFile("check.val"), "");
}

TEST_F(Files, OpenDoesNotTruncateAndReadsToTheEnd) {
  WriteFile("data.bin", "0123456789");
  Regs r = m_.Open("C:DATA.BIN", 0);
  ASSERT_FALSE(Carry(r)) << r.ax;
  std::string got;
  EXPECT_EQ(m_.Read(r.ax, 4, &got).ax, 4);
  EXPECT_EQ(got, "0123");
  EXPECT_EQ(m_.Read(r.ax, 100, &got).ax, 6);
  EXPECT_EQ(got, "456789");
  Regs end = m_.Read(r.ax, 100, &got);
  EXPECT_FALSE(Carry(end));
  EXPECT_EQ(end.ax, 0);
  EXPECT_EQ(ReadFile("data.bin"), "0123456789");
}

TEST_F(Files, PathsWithBackslashesAndCaseInsensitiveDirectories) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  WriteFile("Sub/file.txt", "x");
  Regs r = m_.Open("c:sub\\FILE.TXT", 2);
  EXPECT_FALSE(Carry(r)) << r.ax;
  r = m_.Create("SUB\\new.txt");
  EXPECT_FALSE(Carry(r)) << r.ax;
  EXPECT_TRUE(Exists("Sub/new.txt"));
}

TEST_F(Files, MissingFile2MissingDirectory3) {
  Regs r = m_.Open("NOFILE.TXT", 0);
  EXPECT_EQ(ErrorOf(r), 2);
  r = m_.Open("NODIR\\FILE.TXT", 0);
  EXPECT_EQ(ErrorOf(r), 3);
  r = m_.Create("NODIR\\FILE.TXT");
  EXPECT_EQ(ErrorOf(r), 3);
  WriteFile("plain", "x");
  r = m_.Open("PLAIN\\FILE.TXT", 0);
  EXPECT_EQ(ErrorOf(r), 3);
}

TEST_F(Files, ReadOnlyByModeEvenForRoot) {
  WriteFile("qd271.txt", "keep", 0444);
  for (uint8_t access : {1, 2}) {
    Regs r = m_.Open("QD271.TXT", access);
    EXPECT_EQ(ErrorOf(r), 5);
  }
  Regs r = m_.Create("qd271.txt");
  EXPECT_EQ(ErrorOf(r), 5);
  EXPECT_EQ(ReadFile("qd271.txt"), "keep");
  r = m_.Open("qd271.txt", 0);
  EXPECT_FALSE(Carry(r));
}

TEST_F(Files, CreateReadOnlyGivesAWritableHandleToAReadOnlyFile) {
  Regs r = m_.Create("ro.txt", 0x01);
  ASSERT_FALSE(Carry(r));
  EXPECT_EQ(m_.Write(r.ax, "abc").ax, 3);
  m_.Close(r.ax);
  struct stat st;
  ASSERT_EQ(stat("ro.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(ReadFile("ro.txt"), "abc");
}

TEST_F(Files, SymlinkAtTheLastComponentIsRefused) {
  WriteFile("victim", "precious");
  ASSERT_EQ(symlink("victim", "check.val"), 0);
  Regs r = m_.Create("CHECK.VAL");
  EXPECT_EQ(ErrorOf(r), 5);
  r = m_.Open("CHECK.VAL", 0);
  EXPECT_EQ(ErrorOf(r), 5);
  r = m_.Open("check.val", 1);
  EXPECT_EQ(ErrorOf(r), 5);
  EXPECT_EQ(ReadFile("victim"), "precious");
  // A dangling link is refused too, and nothing is made through it.
  ASSERT_EQ(symlink("nowhere", "dangle.txt"), 0);
  r = m_.Create("DANGLE.TXT");
  EXPECT_EQ(ErrorOf(r), 5);
  EXPECT_FALSE(Exists("nowhere"));
}

TEST_F(Files, NameTakenByADirectoryIsAccessDenied) {
  ASSERT_EQ(mkdir("check.val", 0755), 0);
  Regs r = m_.Create("CHECK.VAL");
  EXPECT_EQ(ErrorOf(r), 5);
  r = m_.Open("CHECK.VAL", 0);
  EXPECT_EQ(ErrorOf(r), 5);
}

TEST_F(Files, NameTakenByAFifoIsAccessDeniedAtOnce) {
  ASSERT_EQ(mkfifo("qd271.txt", 0666), 0);
  for (uint8_t access : {0, 1, 2}) {
    Regs o = m_.Open("QD271.TXT", access);
    EXPECT_EQ(ErrorOf(o), 5);
  }
  Regs c = m_.Create("QD271.TXT");
  EXPECT_EQ(ErrorOf(c), 5);
}

TEST_F(Files, WriteOfZeroBytesCutsAtTheCurrentPosition) {
  WriteFile("qd271.txt", "0123456789");
  Regs r = m_.Open("qd271.txt", 1);
  ASSERT_FALSE(Carry(r));
  const uint16_t h = r.ax;
  EXPECT_EQ(m_.Write(h, "ab").ax, 2);
  Regs cut = m_.Write(h, "");
  EXPECT_FALSE(Carry(cut));
  EXPECT_EQ(cut.ax, 0);
  EXPECT_EQ(ReadFile("qd271.txt"), "ab");
  m_.Close(h);
  // Right after the open it empties the file.
  r = m_.Open("qd271.txt", 1);
  m_.Write(r.ax, "");
  EXPECT_EQ(ReadFile("qd271.txt"), "");
}

TEST_F(Files, AccessModesAreKept) {
  WriteFile("f.txt", "abc");
  Regs rd = m_.Open("f.txt", 0);
  Regs w = m_.Write(rd.ax, "x");
  EXPECT_EQ(ErrorOf(w), 5);
  Regs wr = m_.Open("f.txt", 1);
  std::string got;
  Regs rr = m_.Read(wr.ax, 3, &got);
  EXPECT_EQ(ErrorOf(rr), 5);
  Regs bad = m_.Open("f.txt", 3);
  EXPECT_EQ(ErrorOf(bad), 12);
}

TEST_F(Files, CloseOfAHandleNotOpenIs6) {
  Regs r = m_.Create("a.txt");
  EXPECT_FALSE(Carry(m_.Close(r.ax)));
  Regs again = m_.Close(r.ax);
  EXPECT_EQ(ErrorOf(again), 6);
  EXPECT_EQ(m_.Close(19).ax, 6);
  EXPECT_EQ(m_.Close(200).ax, 6);
  std::string got;
  EXPECT_EQ(m_.Read(r.ax, 1, &got).ax, 6);
  EXPECT_EQ(m_.Write(r.ax, "x").ax, 6);
  EXPECT_EQ(m_.DeviceInfo(r.ax).ax, 6);
}

TEST_F(Files, TwentyHandlesThenNoneFree) {
  WriteFile("f.txt", "abc");
  for (int h = 5; h < 20; ++h) {
    Regs r = m_.Open("f.txt", 0);
    ASSERT_FALSE(Carry(r));
    EXPECT_EQ(r.ax, h);
  }
  Regs r = m_.Open("f.txt", 0);
  EXPECT_EQ(ErrorOf(r), 4);
  r = m_.Create("g.txt");
  EXPECT_EQ(ErrorOf(r), 4);
  EXPECT_FALSE(Exists("g.txt"));
  m_.Close(7);
  EXPECT_EQ(m_.Open("f.txt", 0).ax, 7);
}

TEST_F(Files, AuxAndPrnGoNowhere) {
  Regs w = m_.Write(3, "to aux");
  EXPECT_FALSE(Carry(w));
  EXPECT_EQ(w.ax, 6);
  EXPECT_EQ(m_.Write(4, "to prn").ax, 6);
  std::string got;
  EXPECT_EQ(m_.Read(3, 10, &got).ax, 0);
  EXPECT_FALSE(Carry(m_.Close(4)));
  EXPECT_EQ(m_.Close(4).ax, 6);
}

}  // namespace
}  // namespace hostdos_test

namespace hostdos_test {
namespace {

// "program >> log": the handle is at the end of the file for DOS, so the
// zero-byte write of a text-file close cuts nothing.
TEST_F(Files, ZeroByteWriteToAnAppendingHandleCutsNothing) {
  WriteFile("log.txt", "earlier runs\r\n");
  int fd = open("log.txt", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  {
    Redirect out(1, fd);
    Regs w = m_.Write(1, "");
    EXPECT_FALSE(Carry(w));
    EXPECT_EQ(m_.Write(1, "more\r\n").ax, 6);
  }
  close(fd);
  EXPECT_EQ(ReadFile("log.txt"), "earlier runs\r\nmore\r\n");
}

// "program < big": a redirected input longer than 4 GiB - 1 ends for 42h
// where DOS's positions end, and the host position is the one reported.
TEST_F(Files, SeekOfARedirectedInputPast4GiBStopsAtTheLastDosPosition) {
  int fd = open("big.in", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
  {
    Redirect in(0, fd);
    Regs r = MakeRegs(0x42, 2);
    r.bx = 0;
    ASSERT_EQ(m_.Call(r), Outcome::kDone);
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(uint32_t(r.dx) << 16 | r.ax, 0xFFFFFFFFu);
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(0xFFFFFFFF));
  close(fd);
}

// Read beyond the edge, a redirected input says so when asked where it is,
// and is not moved back over what it read.
TEST_F(Files, ARedirectedInputReadPast4GiBIsNotMovedByBeingAskedWhereItIs) {
  const off_t read_to = (off_t(4) << 30) + 100;
  int fd = open("big.in", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
  ASSERT_EQ(lseek(fd, read_to, SEEK_SET), read_to);
  {
    Redirect in(0, fd);
    Regs r = MakeRegs(0x42, 1);
    r.bx = 0;
    ASSERT_EQ(m_.Call(r), Outcome::kDone);
    EXPECT_FALSE(Carry(r));
    EXPECT_EQ(uint32_t(r.dx) << 16 | r.ax, 0xFFFFFFFFu);
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), read_to);
  close(fd);
}

// A standard handle that the user's shell gave, a host file near or past
// DOS's last position ("< big.bin", "> big.out", ">> big.log"): a transfer
// through it stops at the edge as on the drive, a write answers the rest as
// a full disk, a cut there leaves what lies beyond, and input ends there.
enum class Via : uint8_t { k3Fh, k08h, k4406h, k40h };
struct EdgeCase {
  const char* id;
  int flags;       // as the shell opened it (O_APPEND: ">>")
  off_t size, at;  // the file and the shell's position in it
  Via via;
  uint16_t count;  // asked for (40h: 0 is the cut)
  uint16_t ax;     // bytes moved; 08h: the character; 44h/06h: AL
  off_t size_after, at_after;
};

constexpr off_t kEdge = 0xFFFFFFFF;
constexpr off_t k5GiB = off_t(5) << 30;

const EdgeCase kEdgeCases[] = {
    {"read_before_the_edge", O_RDONLY, k5GiB, kEdge - 5, Via::k3Fh, 16, 5, k5GiB, kEdge},
    {"read_at_the_edge", O_RDONLY, k5GiB, kEdge, Via::k3Fh, 16, 0, k5GiB, kEdge},
    {"read_past_the_edge", O_RDONLY, k5GiB, kEdge + 100, Via::k3Fh, 16, 0, k5GiB, kEdge + 100},
    {"console_read_at_the_edge", O_RDONLY, k5GiB, kEdge, Via::k08h, 0, 0x1A, k5GiB, kEdge},
    {"input_status_at_the_edge", O_RDONLY, k5GiB, kEdge, Via::k4406h, 0, 0x00, k5GiB, kEdge},
    {"write_before_the_edge", O_WRONLY, 0, kEdge - 5, Via::k40h, 16, 5, kEdge, kEdge},
    {"write_past_the_edge", O_WRONLY, k5GiB, kEdge + 100, Via::k40h, 16, 0, k5GiB, kEdge + 100},
    {"append_before_the_edge", O_WRONLY | O_APPEND, kEdge - 5, 0, Via::k40h, 16, 5, kEdge, kEdge},
    {"append_past_the_edge", O_WRONLY | O_APPEND, k5GiB, 0, Via::k40h, 16, 0, k5GiB, 0},
    {"cut_past_the_edge", O_WRONLY, k5GiB, kEdge + 100, Via::k40h, 0, 0, k5GiB, kEdge + 100},
    {"cut_past_the_end_and_the_edge", O_WRONLY, 10, kEdge + 100, Via::k40h, 0, 0, kEdge,
     kEdge + 100},
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.id; }

class RedirectedAtTheEdge : public InScratchDir,
                            public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(RedirectedAtTheEdge, StopsThereAndNeverWrapsTheFile) {
  const EdgeCase& c = GetParam();
  int make = open("big", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(make, 0);
  ASSERT_EQ(ftruncate(make, c.size), 0);
  close(make);
  int fd = open("big", c.flags);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, c.at, SEEK_SET), c.at);
  Machine m;
  Regs r = MakeRegs(0x3F);
  Outcome o;
  {
    // Nothing is checked in here: a failure would be printed into the file.
    Redirect given(c.via == Via::k40h ? 1 : 0, fd);
    switch (c.via) {
      case Via::k3Fh: r = MakeRegs(0x3F); break;
      case Via::k08h: r = MakeRegs(0x08); break;
      case Via::k4406h: r = MakeRegs(0x44, 0x06); break;
      case Via::k40h: r = MakeRegs(0x40); r.bx = 1; break;
    }
    r.cx = c.count;
    r.dx = kBufOff;
    m.mem.Put(kDataSeg, kBufOff, std::string(c.count, 'x'), false);
    o = m.Call(r);
  }
  EXPECT_EQ(o, Outcome::kDone);
  EXPECT_FALSE(Carry(r)) << r.ax;
  EXPECT_EQ(c.via == Via::k08h || c.via == Via::k4406h ? r.ax & 0xFF : r.ax, c.ax);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, c.size_after);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.at_after);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Standard, RedirectedAtTheEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace hostdos_test

namespace hostdos_test {
namespace {

// Started with standard input closed, handle 0 stays closed: no file that
// the program opens can turn up behind it.
TEST_F(Files, ClosedStandardInputIsNotTakenByAFile) {
  int saved = dup(0);
  close(0);
  {
    Machine m;
    Regs c = m.Create("f.txt");
    ASSERT_FALSE(Carry(c));
    m.Write(c.ax, "secret");
    m.Close(c.ax);
    Regs o = m.Open("f.txt", 0);
    ASSERT_FALSE(Carry(o));
    std::string got;
    Regs r = m.Read(0, 10, &got);
    EXPECT_EQ(ErrorOf(r), 6);
    EXPECT_EQ(m.DeviceInfo(3).dx & 0x80, 0x80);
  }
  dup2(saved, 0);
  close(saved);
}

}  // namespace
}  // namespace hostdos_test
