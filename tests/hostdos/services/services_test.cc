// Dispatch, vectors, 06h, device information, configured critical errors,
// Ctrl-Break outside the console, SIGPIPE.
#include <fcntl.h>
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support.h"

namespace hostdos_test {
namespace {

class Services : public InScratchDir {
 protected:
  Machine m_;
};

// What is not provided gets DOS's answer to an unknown function, and says
// so to the caller; what is provided says nothing.
TEST_F(Services, NotProvidedIsInvalidFunctionAndSaysSo) {
  struct Case {
    const char* id;
    uint8_t ah, al;
    int subfunction;  // as noted, or -2: provided
  } cases[] = {
      {"service 03h", 0x03, 0, hostdos::Unprovided::kWhole},
      {"service 5Ch", 0x5C, 0, hostdos::Unprovided::kWhole},
      {"service 99h", 0x99, 0, hostdos::Unprovided::kWhole},
      {"service FFh", 0xFF, 0, hostdos::Unprovided::kWhole},
      {"44h subfunction 02h", 0x44, 0x02, 0x02},
      {"44h subfunction 00h", 0x44, 0x00, -2},
      // Each service with subfunctions answers one it lacks as 44h does.
      {"33h subfunction 03h", 0x33, 0x03, 0x03},
      {"33h subfunction 06h", 0x33, 0x06, -2},
      {"43h subfunction 02h", 0x43, 0x02, 0x02},
      {"57h subfunction 02h", 0x57, 0x02, 0x02},
      {"57h subfunction 00h", 0x57, 0x00, -2},
      {"30h", 0x30, 0x00, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Regs r = MakeRegs(c.ah, c.al);
    r.bx = 1;
    EXPECT_EQ(m_.Call(r), Outcome::kDone);
    hostdos::Unprovided what{};
    if (c.subfunction == -2) {
      EXPECT_FALSE(m_.dos.LastCallNotProvided(&what));
      continue;
    }
    EXPECT_EQ(ErrorOf(r), 1);
    ASSERT_TRUE(m_.dos.LastCallNotProvided(&what));
    EXPECT_EQ(what.service, c.ah);
    EXPECT_EQ(what.subfunction, c.subfunction);
  }
}

// 30h: DOS 5.0, OEM 0 (or no version flags), no serial number; 19h: C:.
TEST_F(Services, VersionAndCurrentDrive) {
  for (uint8_t al : {0x00, 0x01}) {
    Regs r = MakeRegs(0x30, al);
    r.bx = 0xFFFF;
    r.cx = 0xFFFF;
    EXPECT_EQ(m_.Call(r), Outcome::kDone);
    EXPECT_EQ(r.al(), 5);
    EXPECT_EQ(r.ah(), 0);
    EXPECT_EQ(r.bx, 0) << "BH OEM or flags, BL serial high";
    EXPECT_EQ(r.cx, 0) << "serial low";
  }
  Regs d = MakeRegs(0x19, 0x07);
  EXPECT_EQ(m_.Call(d), Outcome::kDone);
  EXPECT_EQ(d.al(), 2);
  EXPECT_EQ(d.ah(), 0x19);
}

TEST_F(Services, SetAndGetVector) {
  Regs r = MakeRegs(0x25, 0x24);
  r.ds = 0x1234;
  r.dx = 0x5678;
  EXPECT_EQ(m_.Call(r), Outcome::kDone);
  EXPECT_EQ(m_.mem.Get(0, 0x90, 4), std::string("\x78\x56\x34\x12"));
  Regs g = MakeRegs(0x35, 0x24);
  EXPECT_EQ(m_.Call(g), Outcome::kDone);
  EXPECT_EQ(g.es, 0x1234);
  EXPECT_EQ(g.bx, 0x5678);
}

TEST_F(Services, TerminateGivesTheExitCode) {
  Regs r = MakeRegs(0x4C, 0x07);
  EXPECT_EQ(m_.Call(r), Outcome::kTerminate);
  EXPECT_EQ(m_.dos.exit_code(), 7);
}

// 00h, the old end: code 0 whatever AL holds.
TEST_F(Services, TheOldTerminateEndsWithCodeZero) {
  Regs r = MakeRegs(0x00, 0x07);
  EXPECT_EQ(m_.Call(r), Outcome::kTerminate);
  EXPECT_EQ(m_.dos.exit_code(), 0);
}

// 09h writes up to the "$" only; a text without one ends at its segment's
// end, not in the next segment's bytes.
TEST_F(Services, StringOutputStopsAtTheDollarOrTheSegmentsEnd) {
  struct Case {
    const char* id;
    uint16_t off;
    std::string text, written;
  } cases[] = {
      {"up to the dollar", 0x0100, "Hi$ not this", "Hi"},
      {"empty", 0x0100, "$", ""},
      {"a long text", 0x0100, std::string(700, 'x') + "$", std::string(700, 'x')},
      {"no dollar before the segment's end", 0xFFFC, "abcd$", "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    m_.mem.Put(kDataSeg, c.off, c.text, false);  // "$" past FFFFh is the next segment's
    {
      Redirect out(1, p[1]);
      Regs r = MakeRegs(0x09);
      r.dx = c.off;
      EXPECT_EQ(m_.Call(r), Outcome::kDone);
      EXPECT_EQ(r.al(), '$');
    }
    close(p[1]);
    std::string got;
    char buf[1024];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(p[0]);
    EXPECT_EQ(got, c.written);
  }
}

TEST_F(Services, DirectConsoleOutputGoesToHandle1) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    Redirect out(1, p[1]);
    for (char c : std::string("Hi\r\n")) {
      Regs r = MakeRegs(0x06);
      r.dx = uint8_t(c);
      EXPECT_EQ(m_.Call(r), Outcome::kDone);
    }
  }
  close(p[1]);
  char buf[16];
  EXPECT_EQ(read(p[0], buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "Hi\r\n");
  close(p[0]);
  Regs st = MakeRegs(0x06, 0x55);
  st.dx = 0xFF;
  EXPECT_EQ(m_.Call(st), Outcome::kDone);
  EXPECT_EQ(st.al(), 0);
  EXPECT_TRUE(st.flags & hostdos::kZeroFlag);
}

TEST_F(Services, DeviceInformation) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int null = open("/dev/null", O_RDWR);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  WriteFile("f.txt", "abc");
  {
    Redirect in(0, slave), out(1, null), err(2, p[1]);
    EXPECT_EQ(m_.DeviceInfo(0).dx, 0x83);
    EXPECT_EQ(m_.DeviceInfo(1).dx, 0x84);
    EXPECT_EQ(m_.DeviceInfo(2).dx, 0x42);  // pipe: a file, not written
    m_.Write(2, "x");
    EXPECT_EQ(m_.DeviceInfo(2).dx, 0x02);
    EXPECT_EQ(m_.DeviceInfo(3).dx & 0x80, 0x80);
    EXPECT_EQ(m_.DeviceInfo(4).dx & 0x80, 0x80);
    Regs f = m_.Open("F.TXT", 2);
    EXPECT_EQ(m_.DeviceInfo(f.ax).dx, 0x42);
    m_.Write(f.ax, "");
    EXPECT_EQ(m_.DeviceInfo(f.ax).dx, 0x02);
  }
  close(master);
  close(slave);
  close(null);
  close(p[0]);
  close(p[1]);
}

TEST_F(Services, WriteProtectMakesEveryCreateAndDiskWriteCritical) {
  WriteFile("qd271.txt", "0123");
  hostdos::Config config;
  config.write_protect = true;
  Machine m(config);
  m.mem.Put(kDataSeg, kNameOff, "NEW.TXT");
  Regs r = MakeRegs(0x3C);
  r.dx = kNameOff;
  EXPECT_EQ(m.Call(r), Outcome::kCritical);
  EXPECT_EQ(m.dos.critical().code, 0x00);
  EXPECT_TRUE(m.dos.critical().write);
  EXPECT_EQ(m.dos.critical().drive, 2);
  EXPECT_EQ(m.dos.critical().service, 0x3C);
  EXPECT_EQ(access("NEW.TXT", F_OK), -1);

  Regs o = m.Open("qd271.txt", 1);  // opening writes nothing
  ASSERT_FALSE(Carry(o));
  for (const char* bytes : {"ab", ""}) {
    m.mem.Put(kDataSeg, kBufOff, bytes, false);
    Regs w = MakeRegs(0x40);
    w.bx = o.ax;
    w.cx = uint16_t(std::strlen(bytes));
    w.dx = kBufOff;
    EXPECT_EQ(m.Call(w), Outcome::kCritical);
    EXPECT_EQ(m.dos.critical().service, 0x40);
    EXPECT_TRUE(m.dos.critical().write);
    m.dos.CompleteFailed(w);
    EXPECT_EQ(ErrorOf(w), 83);
  }
  EXPECT_EQ(ReadFile("qd271.txt"), "0123");

  // Character devices and pipes are not on the drive.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    Redirect out(1, p[1]);
    EXPECT_EQ(m.Write(1, "text").ax, 4);
    EXPECT_EQ(m.Write(3, "aux").ax, 3);
    Regs c = MakeRegs(0x06);
    c.dx = 'Z';
    EXPECT_EQ(m.Call(c), Outcome::kDone);
  }
  close(p[1]);
  char buf[16];
  EXPECT_EQ(read(p[0], buf, sizeof buf), 5);
  close(p[0]);
}

// What the host gave as standard output, under write protection.
enum class Given { kFile, kPipe, kNull };
struct GivenCase {
  const char* id;
  Given given;
  uint16_t set_time;    // 57h set on handle 1: 0 done, else the DOS error
  uint16_t set_device;  // 44h/01h on handle 1: the same
};
const GivenCase kGiven[] = {
    {"file", Given::kFile, 5, 1},  // a file, as 44h/00h says: not the program's to re-date
    {"pipe", Given::kPipe, 5, 1},  // 44h/00h: a file too
    {"null_device", Given::kNull, 0, 0},  // a device: as for DOS's own
};
void PrintTo(const GivenCase& c, std::ostream* os) { *os << c.id; }

class GivenHandles : public Services, public ::testing::WithParamInterface<GivenCase> {
 protected:
  // The modification time of a host file, to the nanosecond.
  static std::string Mtime(const std::string& path) {
    struct stat st{};
    stat(path.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  static Regs Set(Machine& m, uint16_t ax, uint16_t handle) {
    Regs r{};
    r.ax = ax;
    r.bx = handle;
    r.cx = 1;
    r.dx = 0x0021;  // 57h: 1980-01-01; 44h/01h: DH = 0
    EXPECT_EQ(m.Call(r), Outcome::kDone);
    return r;
  }
};

// What the user's shell opened is not the program's disk: the standard
// handles the host gave take every write under write protection (a copy
// of one too), keep their own access mode, and are never re-dated.
TEST_P(GivenHandles, StayAsTheHostGaveThem) {
  const GivenCase& c = GetParam();
  WriteFile("in.txt", "input");
  WriteFile("out.txt", "");
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "in.txt", old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, "out.txt", old, 0), 0);
  const std::string in_time = Mtime("in.txt");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int in = open("in.txt", O_RDONLY);
  const int out = c.given == Given::kFile   ? open("out.txt", O_WRONLY)
                  : c.given == Given::kNull ? open("/dev/null", O_WRONLY)
                                            : p[1];
  hostdos::Config config;
  config.write_protect = true;
  {
    Machine m(config);
    Redirect stdin_to(0, in), stdout_to(1, out);
    EXPECT_EQ(m.Write(1, "AB").ax, 2);
    Regs d = MakeRegs(0x06);
    d.dx = 'C';
    EXPECT_EQ(m.Call(d), Outcome::kDone);
    Regs copy = MakeRegs(0x45);
    copy.bx = 1;
    ASSERT_EQ(m.Call(copy), Outcome::kDone);
    ASSERT_FALSE(Carry(copy));
    EXPECT_EQ(m.Write(copy.ax, "D").ax, 1);
    const Regs time = Set(m, 0x5701, 1);
    EXPECT_EQ(Carry(time) ? time.ax : 0, c.set_time);
    const Regs device = Set(m, 0x4401, 1);
    EXPECT_EQ(Carry(device) ? device.ax : 0, c.set_device);
    // Standard input opened read-only by the shell: no write, no new time.
    const Regs write_in = m.Write(0, "x");
    EXPECT_EQ(ErrorOf(write_in), 5);
    const Regs time_in = Set(m, 0x5701, 0);
    EXPECT_EQ(ErrorOf(time_in), 5);
  }
  close(in);
  close(p[1]);
  if (out != p[1]) close(out);
  char buf[16] = {};
  const ssize_t got = read(p[0], buf, sizeof buf);
  close(p[0]);
  EXPECT_EQ(c.given == Given::kPipe ? std::string(buf, size_t(got > 0 ? got : 0))
                                    : ReadFile("out.txt"),
            c.given == Given::kNull ? "" : "ABCD");
  struct stat st{};
  ASSERT_EQ(stat("out.txt", &st), 0);
  EXPECT_GE(st.st_mtime, 1000000000) << "out.txt re-dated";  // 1980 is long before
  EXPECT_EQ(ReadFile("in.txt"), "input");
  EXPECT_EQ(Mtime("in.txt"), in_time);
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, GivenHandles, ::testing::ValuesIn(kGiven),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(Services, ConfiguredCriticalErrorBeforeAnythingIsDone) {
  WriteFile("f.txt", "abc");
  WriteFile("talmir.exe", "abc");
  hostdos::Config config;
  config.critical[0x3D] = 0x02;
  config.critical[0x11] = 0x0C;
  Machine m(config);
  m.mem.Put(kDataSeg, kNameOff, "F.TXT");
  Regs r = MakeRegs(0x3D);
  r.dx = kNameOff;
  const Regs before = r;
  EXPECT_EQ(m.Call(r), Outcome::kCritical);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(m.dos.critical().code, 0x02);
  EXPECT_FALSE(m.dos.critical().write);
  EXPECT_EQ(m.dos.critical().service, 0x3D);
  m.dos.CompleteFailed(r);
  EXPECT_EQ(ErrorOf(r), 83);

  m.mem.Put(kDataSeg, 0x300, std::string("\0TALMIR  EXE", 12), false);
  Regs s = MakeRegs(0x11, 0x00);
  s.dx = 0x300;
  EXPECT_EQ(m.Call(s), Outcome::kCritical);
  EXPECT_EQ(m.dos.critical().code, 0x0C);
  EXPECT_EQ(m.dos.critical().service, 0x11);
  m.dos.CompleteFailed(s);
  EXPECT_EQ(s.al(), 0xFF);

  // Other services are not affected.
  Regs c = m.Create("g.txt");
  EXPECT_FALSE(Carry(c));
}

class Break : public Services {
 protected:
  void TearDown() override {
    m_.dos.ReleaseBreak();
    Services::TearDown();
  }
};

TEST_F(Break, ActedOnAtTheNextServiceButNot06_25_35_4C) {
  m_.dos.CatchBreak();
  raise(SIGINT);
  for (uint8_t ah : {0x06, 0x25, 0x35}) {
    Regs r = MakeRegs(ah, 0x60);
    r.dx = 0xFF;
    EXPECT_EQ(m_.Call(r), Outcome::kDone) << int(ah);
  }
  Regs r = MakeRegs(0x3E);
  r.bx = 99;
  const Regs before = r;
  EXPECT_EQ(m_.Call(r), Outcome::kBreak);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(m_.Call(r), Outcome::kDone);  // acted on once
  EXPECT_EQ(r.ax, 6);
}

TEST_F(Break, InterruptsABlockingPipeRead) {
  m_.dos.CatchBreak();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Redirect in(0, p[0]);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread breaker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGINT);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  Regs r = MakeRegs(0x3F);
  r.bx = 0;
  r.cx = 10;
  r.dx = kBufOff;
  EXPECT_EQ(m_.Call(r), Outcome::kBreak);
  breaker.join();
  // Restarted, the read goes on.
  ASSERT_EQ(write(p[1], "ok", 2), 2);
  EXPECT_EQ(m_.Call(r), Outcome::kDone);
  EXPECT_EQ(r.ax, 2);
  close(p[0]);
  close(p[1]);
}

TEST_F(Services, ClosedPipeIsAnErrorNotDeath) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  {
    Redirect out(1, p[1]);
    Regs w = m_.Write(1, "lost");
    EXPECT_EQ(ErrorOf(w), 0x1D);
  }
  close(p[1]);
}

}  // namespace
}  // namespace hostdos_test
