// Reading handle 0 on a real pseudo-terminal as DOS reads its console, and
// the operator's "Abort, Retry, Fail?".
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace hostdos_test {
namespace {

using namespace std::chrono_literals;

bool Canonical(int fd) {
  termios t;
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON);
}

// Waits (up to 5 s) until the terminal is in or out of canonical mode.
bool WaitCanonical(int fd, bool wanted) {
  for (int i = 0; i < 5000; ++i) {
    if (Canonical(fd) == wanted) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    t.c_oflag &= ~OPOST;              // the echo arrives at the master as written
    t.c_cc[VINTR] = _POSIX_VDISABLE;  // Ctrl-C arrives as the byte 03h
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    in_ = std::make_unique<Redirect>(0, slave_);
  }
  void TearDown() override {
    if (typist_.joinable()) typist_.join();
    in_.reset();
    close(master_);
    close(slave_);
  }
  // Types `keys` once the read has put the terminal in key mode.
  void Type(const std::string& keys) {
    typist_ = std::thread([this, keys] {
      if (WaitCanonical(slave_, false)) (void)!write(master_, keys.data(), keys.size());
    });
  }
  Regs Read(uint16_t count, std::string* got, Outcome expected = Outcome::kDone) {
    Regs r = MakeRegs(0x3F);
    r.bx = 0;
    r.cx = count;
    r.dx = kBufOff;
    EXPECT_EQ(m_.Call(r), expected);
    if (expected == Outcome::kDone && !Carry(r)) *got = m_.mem.Get(kDataSeg, kBufOff, r.ax);
    return r;
  }
  // What the terminal showed: all output at the master until it is quiet.
  std::string Screen() {
    std::string s;
    char buf[512];
    pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, size_t(n));
    }
    return s;
  }
  void ExpectModeRestored() {
    termios t;
    ASSERT_EQ(tcgetattr(slave_, &t), 0);
    EXPECT_EQ(t.c_lflag, before_.c_lflag);
    EXPECT_EQ(t.c_iflag, before_.c_iflag);
    EXPECT_EQ(t.c_cc[VSUSP], before_.c_cc[VSUSP]);
  }

  int master_ = -1, slave_ = -1;
  termios before_;
  std::unique_ptr<Redirect> in_;
  std::thread typist_;
  Machine m_;
};

TEST_F(Console, ReadsOneEchoedLineWithCrLf) {
  Type("abc\r");
  std::string got;
  Regs r = Read(128, &got);
  EXPECT_FALSE(Carry(r));
  EXPECT_EQ(got, "abc\r\n");
  EXPECT_EQ(Screen(), "abc\r\n");
  ExpectModeRestored();
}

TEST_F(Console, LineFeedEndsTheLineToo) {
  Type("hi\n");
  std::string got;
  Read(128, &got);
  EXPECT_EQ(got, "hi\r\n");
}

TEST_F(Console, BackspaceAndDeleteEraseTheLastCharacter) {
  Type("abx\x7f" "c\bd\r");
  std::string got;
  Read(128, &got);
  EXPECT_EQ(got, "abd\r\n");
  EXPECT_EQ(Screen(), "abx\b \bc\b \bd\r\n");
}

TEST_F(Console, TheLineIsHandedOverInAsManyReadsAsNeeded) {
  Type("hello\r");
  std::string got, all;
  for (int i = 0; i < 4; ++i) {
    Read(2, &got);
    all += "[" + got + "]";
    if (i == 0) ExpectModeRestored();  // the line is done after the first read
  }
  EXPECT_EQ(all, "[he][ll][o\r][\n]");
}

TEST_F(Console, CtrlZArrivesAsTheByte1A) {
  Type("\x1a\r");
  std::string got;
  Read(128, &got);
  EXPECT_EQ(got, "\x1a\r\n");
  EXPECT_EQ(Screen(), "^Z\r\n");
}

TEST_F(Console, AtMost127CharactersThenABell) {
  Type(std::string(130, 'x') + "\r");
  std::string got;
  Read(200, &got);
  EXPECT_EQ(got, std::string(127, 'x') + "\r\n");
  EXPECT_EQ(Screen(), std::string(127, 'x') + "\a\a\a\r\n");
}

TEST_F(Console, CtrlCByteIsABreak) {
  Type("ab\x03");
  std::string got;
  Read(128, &got, Outcome::kBreak);
  EXPECT_EQ(Screen(), "ab^C\r\n");
  ExpectModeRestored();
}

TEST_F(Console, SigintDuringTheReadIsABreakWhenCaught) {
  m_.dos.CatchBreak();
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  typist_ = std::thread([this] {
    if (WaitCanonical(slave_, false)) kill(getpid(), SIGINT);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  std::string got;
  Read(128, &got, Outcome::kBreak);
  ExpectModeRestored();
  m_.dos.ReleaseBreak();
}

// A Ctrl-C typed (SIGINT, from the terminal's ISIG) at 07h or the BIOS's key
// read, which do not look for Ctrl-C, is the key 03h; no break waits after
// it, and the key typed next is the next read's.
TEST_F(Console, SigintAtAKeyReadThatDoesNotLookIsTheKey03h) {
  m_.dos.CatchBreak();
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);  // the typist never takes it itself
  typist_ = std::thread([this] {
    if (!WaitCanonical(slave_, false)) return;
    kill(getpid(), SIGINT);
    (void)!write(master_, "x", 1);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  Regs r = MakeRegs(0x07);
  EXPECT_EQ(m_.Call(r), Outcome::kDone);
  EXPECT_EQ(r.al(), 0x03);
  EXPECT_FALSE(hostdos::BreakWaiting());
  uint8_t key = 0;
  EXPECT_TRUE(m_.dos.NextKey(&key));
  EXPECT_EQ(key, 'x');
  kill(getpid(), SIGINT);  // typed while the program computes: it waits
  EXPECT_TRUE(hostdos::BreakWaiting());
  EXPECT_TRUE(m_.dos.NextKey(&key));
  EXPECT_EQ(key, 0x03);
  EXPECT_FALSE(hostdos::BreakWaiting());
  m_.dos.ReleaseBreak();
  m_.dos.RestoreConsole();
  ExpectModeRestored();
}

TEST_F(Console, SigintNotCaughtRestoresTheTerminalAndKills) {
  pid_t child = fork();
  if (child == 0) {
    Machine m;
    Regs r = MakeRegs(0x3F);
    r.cx = 10;
    r.dx = kBufOff;
    m.Call(r);
    _exit(0);
  }
  ASSERT_TRUE(WaitCanonical(slave_, false));
  kill(child, SIGINT);
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  ExpectModeRestored();
}

TEST_F(Console, RedirectedInputReadsTheBytesAsTheyAre) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "a\r\nb\x1a\0c", 7), 7);
  close(p[1]);
  Redirect in(0, p[0]);
  std::string got;
  Read(128, &got);
  EXPECT_EQ(got, std::string("a\r\nb\x1a\0c", 7));
  close(p[0]);
}

TEST_F(Console, OperatorAnswersOnTheTerminal) {
  Type("xr");
  hostdos::CriticalError e{0x00, true, 2, 0x40};
  EXPECT_EQ(hostdos::AskOperator(e), hostdos::CriticalAnswer::kRetry);
  std::string screen = Screen();
  EXPECT_NE(screen.find("Write protect error writing drive C\r\nAbort, Retry, Fail?"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Abort, Retry, Fail?\r\nAbort, Retry, Fail?r\r\n"), std::string::npos)
      << screen;
  ExpectModeRestored();
}

TEST(Operator, NoTerminalAnswersFailAtOnce) {
  int null = open("/dev/null", O_RDONLY);
  Redirect in(0, null);
  hostdos::CriticalError e{0x02, false, 2, 0x3F};
  EXPECT_EQ(hostdos::AskOperator(e), hostdos::CriticalAnswer::kFail);
  close(null);
}

}  // namespace
}  // namespace hostdos_test
