// hostdos::native: far addresses, the vector table, IssueInt21's handling of
// Ctrl-Break, critical errors and termination.
#include "hostdos/native.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "support.h"

namespace hostdos_test {
namespace {

namespace native = hostdos::native;

// An object's address is its own segment at offset 0, and asking again for the same object gives
// the same segment. Resolve takes a length and checks the whole range: in segment 0 the four bytes
// at 0x84 lie within the 1024-byte vector table, but 1022 + 4 = 1026 runs past its end and gives
// nullptr.
TEST(NativeAddress, EachObjectASegmentOfItsOwn) {
  static char a[8], b[8];
  native::FarAddress fa = native::AddressOf(a);
  native::FarAddress fb = native::AddressOf(b);
  EXPECT_NE(fa.seg, 0);
  EXPECT_NE(fa.seg, fb.seg);
  EXPECT_EQ(fa.off, 0);
  EXPECT_EQ(native::AddressOf(a).seg, fa.seg);
  EXPECT_EQ(native::Resolve(fa.seg, 0, 8), reinterpret_cast<uint8_t*>(a));
  EXPECT_EQ(native::Resolve(fb.seg, 3, 1), reinterpret_cast<uint8_t*>(b + 3));
  EXPECT_EQ(native::Resolve(0xFFF0, 0, 1), nullptr);
  EXPECT_NE(native::Resolve(0, 0x84, 4), nullptr);
  EXPECT_EQ(native::Resolve(0, 1022, 4), nullptr);
}

// Vector 23h sits at 0x23 * 4 = 0x8C, offset word first and both words little-endian, so ABCD:0123
// is stored as 23 01 CD AB.
TEST(NativeInt21, VectorsLiveInTheProcessTable) {
  Regs r = MakeRegs(0x25, 0x23);
  r.ds = 0xABCD;
  r.dx = 0x0123;
  native::IssueInt21(r);
  Regs g = MakeRegs(0x35, 0x23);
  native::IssueInt21(g);
  EXPECT_EQ(g.es, 0xABCD);
  EXPECT_EQ(g.bx, 0x0123);
  EXPECT_EQ(std::memcmp(native::Resolve(0, 0x8C, 4), "\x23\x01\xCD\xAB", 4), 0);
}

// Returning true claims the call with the registers as set here; false passes it on to the normal
// service.
bool Override(Regs& r) {
  if (r.ah() != 0xEE) return false;  // a service DOS does not have
  r.ax = 0x1605;
  return true;
}

TEST(NativeInt21, ServiceOverride) {
  native::SetServiceOverride(Override);
  Regs r = MakeRegs(0xEE);
  native::IssueInt21(r);
  EXPECT_EQ(r.ax, 0x1605);
  // The override declines 3Eh, so closing the unopened handle 99 still gets the usual error 6.
  Regs c = MakeRegs(0x3E);
  c.bx = 99;
  native::IssueInt21(c);
  EXPECT_EQ(c.ax, 6);
  // The override is process-wide and must be removed, or later tests would run with it.
  native::SetServiceOverride(nullptr);
  native::IssueInt21(r = MakeRegs(0xEE));
  EXPECT_EQ(r.ax, 1);
}

TEST(NativeInt21Death, TerminateExitsWithTheCode) {
  EXPECT_EXIT(
      {
        Regs r = MakeRegs(0x4C, 42);
        native::IssueInt21(r);
      },
      ::testing::ExitedWithCode(42), "");
}

int g_breaks = 0;
void CountBreak() { ++g_breaks; }
void ExitOnBreak() { _exit(255); }

TEST(NativeInt21, BreakHandlerThatReturnsRestartsTheService) {
  g_breaks = 0;
  native::SetBreakHandler(CountBreak);
  raise(SIGINT);
  Regs r = MakeRegs(0x3E);
  r.bx = 99;
  // The pending break reaches the handler once; error 6 for handle 99 then shows that the service
  // still ran after the handler returned.
  native::IssueInt21(r);
  EXPECT_EQ(g_breaks, 1);
  EXPECT_EQ(r.ax, 6);
  native::SetBreakHandler(nullptr);
}

TEST(NativeInt21Death, BreakHandlerMayEndTheProgram) {
  EXPECT_EXIT(
      {
        native::SetBreakHandler(ExitOnBreak);
        raise(SIGINT);
        Regs r = MakeRegs(0x3E);
        r.bx = 99;
        native::IssueInt21(r);
      },
      ::testing::ExitedWithCode(255), "");
}

// With no handler, a Ctrl-C read at the console kills by SIGINT.
void ReadCtrlCAtTheConsole() {
  int master, slave;
  openpty(&master, &slave, nullptr, nullptr, nullptr);
  termios t;
  tcgetattr(slave, &t);
  // With VINTR disabled the terminal passes 03h through as a plain byte, so a SIGINT can only come
  // from the service that reads it.
  t.c_cc[VINTR] = _POSIX_VDISABLE;
  tcsetattr(slave, TCSANOW, &t);
  dup2(slave, 0);
  (void)!write(master, "\x03", 1);
  static char buf[16];
  native::FarAddress a = native::AddressOf(buf);
  Regs r = MakeRegs(0x3F);
  r.bx = 0;
  r.cx = 16;
  r.ds = a.seg;
  r.dx = a.off;
  native::IssueInt21(r);
  // Reached only if the read did not kill the process; exit code 0 then fails the death test.
  _exit(0);
}

TEST(NativeInt21Death, NoBreakHandlerDiesBySigint) {
  EXPECT_EXIT(ReadCtrlCAtTheConsole(), ::testing::KilledBySignal(SIGINT), "");
}

// Write protection makes each create raise a critical error, and handle 0 on /dev/null leaves no
// terminal to ask. The configuration and the handler are process-wide, so TearDown resets both.
class NativeCritical : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    hostdos::Config config;
    config.write_protect = true;
    native::Configure(config);
    null_ = open("/dev/null", O_RDONLY);
    in_ = std::make_unique<Redirect>(0, null_);
  }
  void TearDown() override {
    native::SetCriticalHandler(nullptr);
    native::Configure({});
    in_.reset();
    close(null_);
    InScratchDir::TearDown();
  }
  Regs Create() {
    static char name[] = "NEW.TXT";
    native::FarAddress a = native::AddressOf(name);
    Regs r = MakeRegs(0x3C);
    r.ds = a.seg;
    r.dx = a.off;
    native::IssueInt21(r);
    return r;
  }
  int null_;
  std::unique_ptr<Redirect> in_;
};

native::CriticalReply ReturnToCaller(const hostdos::CriticalError& e, const Regs& at_call) {
  EXPECT_EQ(at_call.ah(), 0x3C);
  // The third field is the error the caller sees: the expected 150 means that e.code is 0 here.
  return {native::CriticalReply::kReturnToCaller, hostdos::CriticalAnswer::kFail,
          uint16_t(150 + e.code)};
}

int g_asked = 0;
native::CriticalReply RetryOnceThenFail(const hostdos::CriticalError&, const Regs&) {
  ++g_asked;
  return {native::CriticalReply::kAnswer,
          g_asked == 1 ? hostdos::CriticalAnswer::kRetry : hostdos::CriticalAnswer::kFail, 0};
}

native::CriticalReply Abort(const hostdos::CriticalError&, const Regs&) {
  return {native::CriticalReply::kAnswer, hostdos::CriticalAnswer::kAbort, 0};
}

TEST_F(NativeCritical, HandlerReturnsToTheCaller) {
  native::SetCriticalHandler(ReturnToCaller);
  Regs r = Create();
  EXPECT_EQ(ErrorOf(r), 150);
  EXPECT_EQ(access("NEW.TXT", F_OK), -1);
}

TEST_F(NativeCritical, RetryCallsTheServiceAgainFailCompletesIt) {
  g_asked = 0;
  native::SetCriticalHandler(RetryOnceThenFail);
  Regs r = Create();
  // Asked twice: the retry runs the create again, which meets the same error, and the fail then
  // ends it with 83.
  EXPECT_EQ(g_asked, 2);
  EXPECT_EQ(ErrorOf(r), 83);
}

TEST_F(NativeCritical, WithoutAHandlerTheOperatorAnswersFailWithNoTerminal) {
  Regs r = Create();
  EXPECT_EQ(ErrorOf(r), 83);
}

TEST_F(NativeCritical, AbortExits255) {
  // The handler is set inside the statement, so it exists only in the child process that exits.
  EXPECT_EXIT(
      {
        native::SetCriticalHandler(Abort);
        Create();
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace hostdos_test
