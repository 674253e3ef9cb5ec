// 4Eh/4Fh on the local drive as the host sees it: the directories that the
// searches keep open between calls are host fds of hostdos's own, at most
// one a search slot, and none is left open after the program.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <functional>
#include <set>
#include <string>

#include "support.h"

namespace hostdos_test {
namespace {

// The DTAs, 64 bytes each, from kDtaOff (support.h) on.
constexpr int kSlots = 8;             // the directories searched at once

class Searches : public InScratchDir {
 protected:
  // Directory `name` with files NAME0.TXT, NAME1.TXT, ...: each
  // directory's names its own.
  std::multiset<std::string> Directory(const std::string& name, int files) {
    std::multiset<std::string> names;
    EXPECT_EQ(mkdir(name.c_str(), 0755), 0);
    for (int i = 0; i < files; ++i) {
      const std::string file = name + std::to_string(i) + ".TXT";
      names.insert(file);
      WriteFile(name + "/" + file, "x");
    }
    return names;
  }
  std::string Found(Machine& m, int dta) {
    return m.mem.Get(kDataSeg, uint16_t(kDtaOff + 64 * dta + 0x1E), 13).c_str();
  }
  // 1Ah to DTA number `dta`, then 4Eh of `pattern` (normal files).
  Regs First(Machine& m, int dta, const std::string& pattern) {
    Regs r = MakeRegs(0x1A);
    r.dx = uint16_t(kDtaOff + 64 * dta);
    EXPECT_EQ(m.Call(r), Outcome::kDone);
    m.mem.Put(kDataSeg, kNameOff, pattern);
    r = MakeRegs(0x4E);
    r.dx = kNameOff;
    EXPECT_EQ(m.Call(r), Outcome::kDone);
    return r;
  }
  // The names the search in the current DTA finds with 4Fh to its end.
  std::multiset<std::string> Rest(Machine& m, int dta) {
    std::multiset<std::string> names;
    for (;;) {
      Regs r = MakeRegs(0x4F);
      EXPECT_EQ(m.Call(r), Outcome::kDone);
      if (Carry(r)) {
        EXPECT_EQ(r.ax, 0x12);
        return names;
      }
      names.insert(Found(m, dta));
    }
  }
};

// The host fds the process has open now.
int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the fd of the walk itself
}

// A directory listed whole many times, and the same directory by a
// second DTA: one fd for that directory, whatever the number of listings.
TEST_F(Searches, ListingOneDirectoryManyTimesKeepsOneFd) {
  Directory("D", 20);
  const int before = OpenFds();
  Machine m;
  for (int round = 0; round < 300; ++round) {
    ASSERT_FALSE(Carry(First(m, round % 2, "D\\*.TXT")));
    ASSERT_EQ(Rest(m, round % 2).size(), 19u) << "round " << round;
  }
  EXPECT_EQ(OpenFds(), before + 1);
  Regs r = MakeRegs(0x4C);
  EXPECT_EQ(m.Call(r), Outcome::kTerminate);
  EXPECT_EQ(OpenFds(), before);  // the program's end let it go
}

// Searches of more directories than there are slots, over and over: the
// slot taken from a directory lets its fd go, never more than one fd a
// slot is open, and none after the Dos; and while eight directories are
// held, the program still has every handle it had.
TEST_F(Searches, MoreDirectoriesThanSlotsHoldAtMostOneFdASlot) {
  constexpr int kDirectories = 3 * kSlots;
  std::multiset<std::string> names[kDirectories];
  for (int i = 0; i < kDirectories; ++i) names[i] = Directory("D" + std::to_string(i), 3);
  WriteFile("OPEN.TXT", "o");
  const int before = OpenFds();
  {
    Machine m;
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < kDirectories; ++i) {
        ASSERT_FALSE(Carry(First(m, i, "D" + std::to_string(i) + "\\*.*")));
        ASSERT_LE(OpenFds(), before + kSlots) << "round " << round << ", directory " << i;
      }
    }
    int handles = 0;
    for (;;) {
      Regs r = m.Open("OPEN.TXT", 0);
      if (Carry(r)) {
        EXPECT_EQ(r.ax, 4);  // too many open files: the handles, not the host
        break;
      }
      ++handles;
    }
    EXPECT_EQ(handles, 15);  // 20 less the five standard handles
    // The last eight directories' searches go on where they were, each
    // in its own directory.
    for (int i = kDirectories - kSlots; i < kDirectories; ++i) {
      Regs r = MakeRegs(0x1A);
      r.dx = uint16_t(kDtaOff + 64 * i);
      EXPECT_EQ(m.Call(r), Outcome::kDone);
      const std::string first = Found(m, i);
      std::multiset<std::string> found = Rest(m, i);
      found.insert(first);
      EXPECT_EQ(found, names[i]) << "directory " << i;
    }
  }
  EXPECT_EQ(OpenFds(), before);  // the Dos gone without 4Ch: none left
}

// A name's service (39h, 3Ah, 41h) on `name`: carry clear.
void NameCall(Machine& m, uint8_t ah, const std::string& name) {
  m.mem.Put(kDataSeg, kNameOff, name);
  Regs r = MakeRegs(ah);
  r.dx = kNameOff;
  EXPECT_EQ(m.Call(r), Outcome::kDone);
  EXPECT_FALSE(Carry(r)) << "AH " << int(ah) << " " << name << ": error " << r.ax;
}

// A directory searched, then put out of its name's way and another made
// under the name (by the program, or by the host with a link to a
// directory outside the drive): a new 4Eh of the name searches what the
// name is now, never the directory held from before.
struct Replacement {
  const char* id;
  std::function<void(Machine&)> replace;
  uint16_t error;  // of the new 4Eh of D\*.TXT; 0: it finds NEW.TXT alone
};

void PrintTo(const Replacement& r, std::ostream* os) { *os << r.id; }

class HeldDirectoryReplaced : public Searches,
                              public ::testing::WithParamInterface<Replacement> {};

TEST_P(HeldDirectoryReplaced, NewSearchSeesTheNameNow) {
  Directory("D", 3);  // D0.TXT, D1.TXT, D2.TXT
  Machine m;
  ASSERT_FALSE(Carry(First(m, 0, "D\\*.TXT")));
  GetParam().replace(m);
  Regs r = First(m, 0, "D\\*.TXT");
  if (GetParam().error) {
    EXPECT_EQ(ErrorOf(r), GetParam().error);
    return;
  }
  ASSERT_FALSE(Carry(r)) << "error " << r.ax;
  const std::string first = Found(m, 0);
  std::multiset<std::string> found = Rest(m, 0);
  found.insert(first);
  EXPECT_EQ(found, std::multiset<std::string>{"NEW.TXT"});
}

void MakeNewD(Machine& m) {
  NameCall(m, 0x39, "D");
  Regs r = m.Create("D\\NEW.TXT");
  ASSERT_FALSE(Carry(r));
  m.Close(r.ax);
}

INSTANTIATE_TEST_SUITE_P(
    Searches, HeldDirectoryReplaced,
    ::testing::Values(
        Replacement{"RenamedByTheProgram",
                    [](Machine& m) {
                      m.mem.Put(kDataSeg, kNameOff, "D");
                      m.mem.Put(kDataSeg, kBufOff, "OLD");
                      Regs r = MakeRegs(0x56);
                      r.dx = kNameOff;
                      r.es = kDataSeg;
                      r.di = kBufOff;
                      EXPECT_EQ(m.Call(r), Outcome::kDone);
                      ASSERT_FALSE(Carry(r)) << "56h: error " << r.ax;
                      MakeNewD(m);
                    },
                    0},
        Replacement{"RemovedByTheProgram",
                    [](Machine& m) {
                      for (const char* f : {"D\\D0.TXT", "D\\D1.TXT", "D\\D2.TXT"})
                        NameCall(m, 0x41, f);
                      NameCall(m, 0x3A, "D");
                      MakeNewD(m);
                    },
                    0},
        Replacement{"LinkOutsideByTheHost",
                    [](Machine&) {
                      ASSERT_EQ(rename("D", "OLD"), 0);
                      ASSERT_EQ(symlink("/", "D"), 0);
                    },
                    3}),  // a link on the way: path not found
    [](const auto& info) { return std::string(info.param.id); });

// Each find carries its own file's time and date of last write in local
// time, whatever the times found before it: files of equal times and of
// others in turn (16 seconds apart too), and times clamped to what DOS
// holds (before 1980, after 2107).
TEST_F(Searches, EachFindHasItsOwnFilesTimeAndDate) {
  struct Case {
    const char* name;
    int year, month, day, hour, min, sec;
    uint16_t time, date;
  };
  const Case cases[] = {
      {"A.TXT", 2020, 5, 17, 13, 45, 31, (13 << 11) | (45 << 5) | 15, (40 << 9) | (5 << 5) | 17},
      {"B.TXT", 1999, 12, 31, 23, 59, 58, (23 << 11) | (59 << 5) | 29, (19 << 9) | (12 << 5) | 31},
      {"C.TXT", 2020, 5, 17, 13, 45, 31, (13 << 11) | (45 << 5) | 15, (40 << 9) | (5 << 5) | 17},
      {"D.TXT", 2020, 5, 17, 13, 45, 33, (13 << 11) | (45 << 5) | 16, (40 << 9) | (5 << 5) | 17},
      {"E.TXT", 1975, 6, 1, 12, 0, 0, 0, (1 << 5) | 1},
      {"F.TXT", 2020, 5, 17, 13, 45, 31, (13 << 11) | (45 << 5) | 15, (40 << 9) | (5 << 5) | 17},
      {"G.TXT", 2110, 1, 1, 0, 0, 0, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
      {"H.TXT", 2020, 5, 17, 13, 45, 47, (13 << 11) | (45 << 5) | 23, (40 << 9) | (5 << 5) | 17},
  };
  for (const Case& c : cases) {
    WriteFile(c.name, "x");
    tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    t.tm_isdst = -1;
    const timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, c.name, times, 0), 0);
  }
  Machine m;
  for (int round = 0; round < 3; ++round) {  // the same times met again
    int found = 0;
    for (Regs r = First(m, 0, "*.TXT"); !Carry(r); ++found) {
      const std::string name = Found(m, 0);
      const Case* c = nullptr;
      for (const Case& each : cases)
        if (name == each.name) c = &each;
      ASSERT_NE(c, nullptr) << name;
      const std::string at = m.mem.Get(kDataSeg, kDtaOff + 0x16, 4);
      EXPECT_EQ(uint8_t(at[0]) | uint8_t(at[1]) << 8, c->time) << name;
      EXPECT_EQ(uint8_t(at[2]) | uint8_t(at[3]) << 8, c->date) << name;
      r = MakeRegs(0x4F);
      EXPECT_EQ(m.Call(r), Outcome::kDone);
    }
    EXPECT_EQ(found, int(std::size(cases)));
  }
}

}  // namespace
}  // namespace hostdos_test
