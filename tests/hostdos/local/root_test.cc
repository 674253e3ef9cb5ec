// A local drive rooted at a directory that is not the process's current
// directory: every service works below that root alone, and no name, ".."
// or symbolic link leaves it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "local/drive_local.h"
#include "support.h"

namespace hostdos_test {
namespace {

// The current directory (the scratch directory) holds files of the same
// names as the drive's: one found there would be the wrong drive's.
class OwnRoot : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(mkdir("d/SUB", 0755), 0);
    WriteFile("d/IN.TXT", "inside");
    WriteFile("d/SUB/DEEP.TXT", "deep");
    WriteFile("IN.TXT", "cwd");
    WriteFile("CWD.TXT", "cwd");
    WriteFile("DEEP.TXT", "cwd");
    ASSERT_EQ(symlink("..", "d/UP"), 0);
    ASSERT_EQ(symlink("../CWD.TXT", "d/LINK.TXT"), 0);
  }
};

TEST_F(OwnRoot, ServicesWorkBelowTheRootNotTheCurrentDirectory) {
  hostdos::internal::LocalDrive drive((dir_ + "/d").c_str());
  ASSERT_EQ(drive.RootError(), 0);
  hostdos::Config config;
  config.drive = &drive;
  Machine m(config);
  EXPECT_EQ(m.ReadAll("IN.TXT"), "inside");
  EXPECT_EQ(m.ReadAll("C:\\SUB\\DEEP.TXT"), "deep");
  EXPECT_EQ(m.ReadAll("CWD.TXT"), "error 2");
  Regs c = m.Create("NEW.TXT");
  ASSERT_FALSE(Carry(c)) << c.ax;
  m.Write(c.ax, "made");
  m.Close(c.ax);
  EXPECT_EQ(ReadFile("d/NEW.TXT"), "made");
  EXPECT_EQ(access("NEW.TXT", F_OK), -1);
  EXPECT_EQ(m.Listed("*.*"), (std::set<std::string>{"IN.TXT", "NEW.TXT", "SUB"}));
  // 3Bh into SUB: relative names go on from there, and 47h says so.
  EXPECT_FALSE(Carry(m.NameCall(0x3B, "SUB")));
  EXPECT_EQ(m.ReadAll("DEEP.TXT"), "deep");
  Regs cwd = MakeRegs(0x47);
  cwd.si = kBufOff;
  m.Call(cwd);
  EXPECT_FALSE(Carry(cwd));
  EXPECT_EQ(std::string(m.mem.Get(kDataSeg, kBufOff, 64).c_str()), "SUB");
  EXPECT_EQ(m.Listed("*.TXT"), (std::set<std::string>{"DEEP.TXT"}));
  EXPECT_EQ(ErrorOf(m.NameCall(0x3B, "\\NOSUCH")), 3);
  Regs space = MakeRegs(0x36);
  m.Call(space);
  EXPECT_NE(space.ax, 0xFFFF);  // the root's disk, through its fd
}

TEST_F(OwnRoot, NoDotDotOrLinkLeavesTheRoot) {
  hostdos::internal::LocalDrive drive((dir_ + "/d").c_str());
  hostdos::Config config;
  config.drive = &drive;
  Machine m(config);
  for (const char* name : {"..\\CWD.TXT", "\\..\\CWD.TXT", "SUB\\..\\..\\CWD.TXT", "UP\\CWD.TXT"})
    EXPECT_EQ(m.ReadAll(name), "error 3") << name;
  EXPECT_EQ(m.ReadAll("LINK.TXT"), "error 5");
  for (const char* name : {"..\\MADE.TXT", "UP\\MADE.TXT"})
    EXPECT_EQ(ErrorOf(m.Create(name)), 3) << name;
  EXPECT_EQ(ErrorOf(m.NameCall(0x3B, "..")), 3);
  EXPECT_EQ(ErrorOf(m.NameCall(0x3B, "UP")), 3);
  EXPECT_EQ(m.Listed("UP\\*.*"), std::set<std::string>{});
  EXPECT_EQ(access("MADE.TXT", F_OK), -1);
  EXPECT_EQ(ReadFile("CWD.TXT"), "cwd");
}

TEST_F(OwnRoot, ARootThatCannotBeOpenedServesNothing) {
  hostdos::internal::LocalDrive drive((dir_ + "/missing").c_str());
  EXPECT_EQ(drive.RootError(), ENOENT);
  hostdos::Config config;
  config.drive = &drive;
  Machine m(config);
  EXPECT_EQ(m.ReadAll("IN.TXT"), "error 6");
  EXPECT_TRUE(Carry(m.Create("IN.TXT")));
  EXPECT_EQ(ReadFile("IN.TXT"), "cwd");
}

}  // namespace
}  // namespace hostdos_test
