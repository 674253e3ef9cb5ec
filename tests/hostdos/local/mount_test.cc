// A full disk, a full directory and a read-only file system, each on a small
// tmpfs in a mount namespace of the test's own.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include "support.h"

namespace hostdos_test {
namespace {

// Runs DOS calls against a small tmpfs, where running out of space or of inodes and a read-only
// mount can be had on demand. Run mounts it with the given options, makes it the current directory
// and calls the body, in which a Machine carries out the services. The body reports through its
// returned string: empty for success, else what failed, while a result that starts with "skip:"
// skips the test.
class OnTmpfs : public InScratchDir {
 protected:
  void Run(const std::string& options, const std::function<std::string()>& body) {
    std::string where = dir_ + "/mnt";
    std::string result = InMountNamespace(where, options, [&]() -> std::string {
      if (chdir(where.c_str()) != 0) return "chdir failed";
      return body();
    });
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
  }
};

// Returns from the enclosing lambda, with the condition as the message. The lambdas declare no
// return type, so their other returns must be std::string too.
#define REQUIRE(cond)                                        \
  do {                                                       \
    if (!(cond)) return std::string("failed: ") + #cond;     \
  } while (0)

// Places the name in the machine's memory and points DX at it. Each call overwrites the last name,
// so a call is made before the next is prepared.
Regs NameCall(Machine& m, uint8_t ah, const char* name, uint8_t al = 0, uint16_t cx = 0) {
  m.mem.Put(kDataSeg, kNameOff, name);
  Regs r = MakeRegs(ah, al);
  r.dx = kNameOff;
  r.cx = cx;
  return r;
}

// CX has 16 bits, so count must stay below 65,536.
Regs WriteCall(Machine& m, uint16_t handle, size_t count) {
  m.mem.Put(kDataSeg, kBufOff, std::string(count, 'x'), false);
  Regs r = MakeRegs(0x40);
  r.bx = handle;
  r.cx = uint16_t(count);
  r.dx = kBufOff;
  return r;
}

TEST_F(OnTmpfs, FullDiskGivesAShortCountWithCarryClear) {
  Run("size=64k", [] {
    Machine m;
    Regs r = NameCall(m, 0x3C, "BIG.DAT");
    REQUIRE(m.Call(r) == Outcome::kDone && !Carry(r));
    const uint16_t h = r.ax;
    bool short_seen = false;
    // After the first 40,000 bytes at most 25,536 of the 65,536 are left, so a short count comes
    // early; the limit of ten only keeps a failure from looping on.
    for (int i = 0; i < 10 && !short_seen; ++i) {
      Regs w = WriteCall(m, h, 40000);
      REQUIRE(m.Call(w) == Outcome::kDone);
      REQUIRE(!Carry(w));
      REQUIRE(w.ax <= 40000);
      short_seen = w.ax < 40000;
    }
    REQUIRE(short_seen);
    Regs w = WriteCall(m, h, 100);  // nothing fits any more
    REQUIRE(m.Call(w) == Outcome::kDone);
    REQUIRE(!Carry(w));
    REQUIRE(w.ax == 0);
    return std::string();
  });
}

TEST_F(OnTmpfs, NoRoomForAnEntryIsAccessDenied) {
  // The root of the tmpfs takes one of the four inodes, so creating ten files is sure to run out.
  Run("nr_inodes=4", [] {
    Machine m;
    char name[16];
    for (int i = 0; i < 10; ++i) {
      std::snprintf(name, sizeof name, "F%d.TXT", i);
      Regs r = NameCall(m, 0x3C, name);
      REQUIRE(m.Call(r) == Outcome::kDone);
      if (Carry(r)) {
        REQUIRE(r.ax == 5);
        return std::string();
      }
    }
    return std::string("the directory never filled up");
  });
}

TEST_F(OnTmpfs, ReadOnlyFileSystemIsAWriteProtectedDisk) {
  Run("size=64k", [] {
    // The file has to exist before the remount, after which nothing can be created.
    if (!WriteFileRaw("x.txt", "old")) return std::string("setup");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return std::string("getcwd");
    if (mount(nullptr, cwd, nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("remount: ") + std::strerror(errno);
    Machine m;
    Regs r = NameCall(m, 0x3C, "X.TXT");
    const Regs before = r;
    REQUIRE(m.Call(r) == Outcome::kCritical);
    // A critical error leaves the call pending with its registers as they were; CompleteFailed
    // then ends it with carry set and error 83.
    REQUIRE(std::memcmp(&r, &before, sizeof r) == 0);  // registers untouched
    const hostdos::CriticalError& e = m.dos.critical();
    // Code 0 is the write-protect error, and drive 2 is C:, counting from A: as 0.
    REQUIRE(e.code == 0x00 && e.write && e.drive == 2 && e.service == 0x3C);
    m.dos.CompleteFailed(r);
    REQUIRE(Carry(r) && r.ax == 83);

    r = NameCall(m, 0x3C, "NEW.TXT");
    REQUIRE(m.Call(r) == Outcome::kCritical);
    REQUIRE(m.dos.critical().code == 0x00 && m.dos.critical().write);

    // Opening for writing is refused at once, while the same file opened for reading below works
    // as usual.
    r = NameCall(m, 0x3D, "x.txt", 1);
    REQUIRE(m.Call(r) == Outcome::kCritical);
    REQUIRE(m.dos.critical().code == 0x00 && m.dos.critical().service == 0x3D);

    r = NameCall(m, 0x3D, "x.txt", 0);
    REQUIRE(m.Call(r) == Outcome::kDone && !Carry(r));
    REQUIRE(ReadFile("x.txt") == "old");
    return std::string();
  });
}

}  // namespace
}  // namespace hostdos_test
