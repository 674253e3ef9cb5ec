// DOS names: drive C: confined to the current directory, DOS's device names,
// the names DOS refuses and the 8.3 cut.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "support.h"

namespace hostdos_test {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The names in a directory (without "." and "..").
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Drive C: is scratch/c; scratch holds files the program must not reach.
// Nothing here creates or writes through a name that could reach a host
// file of the system's: a faulty build must not damage the machine.
class Confined : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    WriteFile("VICTIM.TXT", "precious");
    ASSERT_EQ(mkdir("outside", 0755), 0);
    WriteFile("outside/SECRET.TXT", "secret");
    ASSERT_EQ(mkdir("c", 0755), 0);
    ASSERT_EQ(chdir("c"), 0);
  }
  // Refused as path not found by 3Dh (read and write) and, with `create`,
  // by 3Ch.
  void Refused(const std::string& name, bool create = true) {
    for (uint8_t access : {0, 2}) {
      Regs o = m_.Open(name, access);
      EXPECT_TRUE(Carry(o)) << name;
      EXPECT_EQ(o.ax, 3) << "open " << name;
      if (!Carry(o)) m_.Close(o.ax);
      if (!create) break;  // a file of the system's: not even opened for writing
    }
    if (!create) return;
    Regs c = m_.Create(name);
    EXPECT_TRUE(Carry(c)) << name;
    EXPECT_EQ(c.ax, 3) << "create " << name;
    if (!Carry(c)) m_.Close(c.ax);
  }
  Machine m_;
};

TEST_F(Confined, NoNameReachesAboveTheRoot) {
  const bool had_abs = Exists("/tmp/abs.txt");
  const std::string victim_abs = dir_ + "/VICTIM.TXT";  // "/tmp/hostdos-test-.../VICTIM.TXT"
  std::string dos_abs = victim_abs;
  for (char& ch : dos_abs)
    if (ch == '/') ch = '\\';
  for (const std::string& name :
       {std::string("..\\VICTIM.TXT"), std::string("C:..\\VICTIM.TXT"),
        std::string("\\..\\VICTIM.TXT"), std::string("SUB\\..\\..\\VICTIM.TXT"),
        dos_abs})
    Refused(name);
  Refused("\\tmp\\abs.txt", !had_abs);  // someone's /tmp/abs.txt is left alone
  Refused("\\etc\\shadow", false);
  Refused("/etc/passwd", false);
  EXPECT_EQ(ReadFile("../VICTIM.TXT"), "precious");
  EXPECT_EQ(Exists("/tmp/abs.txt"), had_abs);
  if (!had_abs) unlink("/tmp/abs.txt");  // what a faulty build made
  EXPECT_TRUE(Entries(".").empty());
}

TEST_F(Confined, RootAndDotDotWithinTheDrive) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  for (const char* name : {"\\SUB\\A.TXT", "C:\\Sub\\.\\B.TXT", "SUB\\..\\C.TXT", "\\D.TXT"}) {
    Regs r = m_.Create(name);
    EXPECT_FALSE(Carry(r)) << name << ": " << r.ax;
    m_.Close(r.ax);
  }
  EXPECT_EQ(Entries("Sub"), (std::set<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(Entries("."), (std::set<std::string>{"Sub", "C.TXT", "D.TXT"}));
}

TEST_F(Confined, SymbolicLinksToDirectoriesAreNotFollowed) {
  ASSERT_EQ(symlink("..", "up"), 0);
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), "out"), 0);
  ASSERT_EQ(mkdir("real", 0755), 0);
  ASSERT_EQ(symlink("real", "inside"), 0);  // even one that stays within
  for (const char* name : {"UP\\VICTIM.TXT", "up\\new.txt", "OUT\\SECRET.TXT", "out\\new.txt",
                           "INSIDE\\F.TXT"})
    Refused(name);
  EXPECT_EQ(ReadFile("../VICTIM.TXT"), "precious");
  EXPECT_EQ(ReadFile("../outside/SECRET.TXT"), "secret");
  EXPECT_FALSE(Exists("../new.txt"));
  EXPECT_FALSE(Exists("../outside/new.txt"));
  EXPECT_TRUE(Entries("real").empty());
}

class Names : public InScratchDir {
 protected:
  Machine m_;
};

struct DeviceCase {
  const char* name;
  uint16_t info;  // 44h/00h
};

TEST_F(Names, DeviceNamesOpenDosDevicesNeverHostFiles) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  const DeviceCase kCases[] = {
      {"NUL", 0x84},  {"nul.txt", 0x84}, {"SUB\\NUL", 0x84}, {"C:\\Nul.Dat", 0x84},
      {"AUX", 0x80},  {"PRN", 0x80},     {"COM1", 0x80},     {"com4.log", 0x80},
      {"LPT1", 0x80}, {"LPT3", 0x80},    {"sub\\prn.x", 0x80},
  };
  for (const DeviceCase& c : kCases) {
    for (int create = 0; create < 2; ++create) {
      Regs r = create ? m_.Create(c.name) : m_.Open(c.name, 2);
      ASSERT_FALSE(Carry(r)) << c.name << ": " << r.ax;
      const uint16_t h = r.ax;
      EXPECT_EQ(m_.DeviceInfo(h).dx, c.info) << c.name;
      Regs w = m_.Write(h, "discarded");
      EXPECT_FALSE(Carry(w));
      EXPECT_EQ(w.ax, 9) << c.name;
      std::string got = "x";
      Regs rd = m_.Read(h, 10, &got);
      EXPECT_FALSE(Carry(rd));
      EXPECT_EQ(rd.ax, 0) << c.name;
      EXPECT_FALSE(Carry(m_.Close(h)));
    }
  }
  EXPECT_EQ(Entries("."), (std::set<std::string>{"sub"}));
  EXPECT_TRUE(Entries("sub").empty());
  // Only in a directory that is there ("IF EXIST DIR\NUL").
  WriteFile("plain", "x");
  for (const char* name : {"NOSUCH\\NUL", "PLAIN\\NUL.TXT", "sub\\nosuch\\CON"}) {
    Regs o = m_.Open(name, 0);
    EXPECT_TRUE(Carry(o)) << name;
    EXPECT_EQ(o.ax, 3) << name;
    Regs c = m_.Create(name);
    EXPECT_TRUE(Carry(c)) << name;
    EXPECT_EQ(c.ax, 3) << name;
  }
  ASSERT_EQ(unlink("plain"), 0);
  // Names that only look like devices are files.
  for (const char* name : {"NULL.TXT", "COM5", "LPT4", "CONX", "AUXI.LOG"}) {
    Regs r = m_.Create(name);
    EXPECT_FALSE(Carry(r)) << name;
    m_.Close(r.ax);
    EXPECT_TRUE(Exists(name)) << name;
  }
}

TEST_F(Names, ConIsTheConsoleAndNeverWriteProtected) {
  hostdos::Config config;
  config.write_protect = true;
  Machine m(config);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(write(in[1], "typed", 5), 5);
  close(in[1]);
  {
    Redirect stdin_to(0, in[0]);
    Redirect stdout_to(1, out[1]);
    Regs r = m.Create("con.txt");
    ASSERT_FALSE(Carry(r)) << r.ax;
    EXPECT_EQ(m.DeviceInfo(r.ax).dx, 0x83);
    EXPECT_EQ(m.Write(r.ax, "shown").ax, 5);
    std::string got;
    EXPECT_EQ(m.Read(r.ax, 10, &got).ax, 5);
    EXPECT_EQ(got, "typed");
    Regs n = m.Create("NUL");  // a device: write protection is the disk's
    EXPECT_FALSE(Carry(n));
    EXPECT_EQ(m.Write(n.ax, "x").ax, 1);
  }
  close(in[0]);
  close(out[1]);
  char buf[16];
  EXPECT_EQ(read(out[0], buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "shown");
  close(out[0]);
  EXPECT_TRUE(Entries(".").empty());
}

struct RefusedCase {
  const char* name;
  uint16_t open, create;  // the DOS error codes
};

TEST_F(Names, NamesDosRefusesGetDosErrors) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  const RefusedCase kCases[] = {
      {"A?B.TXT", 2, 3},   {"*.TXT", 2, 3},      {"CHECK.V?L", 2, 3}, {"A\x01" "B", 2, 3},
      {"A|B", 2, 3},       {"A<B>", 2, 3},       {"A\"B", 2, 3},      {"A+B,C", 2, 3},
      {"A;B=C", 2, 3},     {"[AB]", 2, 3},       {"A.B.C", 2, 3},     {".HIDDEN", 2, 3},
      {"...", 2, 3},       {"SUB\\A?B", 2, 3},   {"S?B\\FILE", 3, 3}, {"A:B", 3, 3},
      {"BAD|DIR\\F.TXT", 3, 3}, {"A\x7F.TXT", 2, 3},  // DEL: a bad name to fsck.fat
  };
  for (const RefusedCase& c : kCases) {
    Regs o = m_.Open(c.name, 0);
    EXPECT_TRUE(Carry(o)) << c.name;
    EXPECT_EQ(o.ax, c.open) << "open " << c.name;
    Regs r = m_.Create(c.name);
    EXPECT_TRUE(Carry(r)) << c.name;
    EXPECT_EQ(r.ax, c.create) << "create " << c.name;
  }
  EXPECT_EQ(Entries("."), (std::set<std::string>{"sub"}));
  EXPECT_TRUE(Entries("sub").empty());
}

TEST_F(Names, LongNamesAreCutTo83) {
  Regs r = m_.Create("LongFileName.Text");
  ASSERT_FALSE(Carry(r)) << r.ax;
  m_.Write(r.ax, "cut");
  m_.Close(r.ax);
  EXPECT_EQ(Entries("."), (std::set<std::string>{"LongFile.Tex"}));
  Regs o = m_.Open("LONGFILEXYZ.TEXAS", 0);  // the same name once cut
  ASSERT_FALSE(Carry(o)) << o.ax;
  std::string got;
  m_.Read(o.ax, 10, &got);
  EXPECT_EQ(got, "cut");
  ASSERT_EQ(mkdir("LONGDIRN", 0755), 0);
  r = m_.Create("longdirname\\NAME.");  // "NAME." is NAME
  ASSERT_FALSE(Carry(r)) << r.ax;
  EXPECT_EQ(Entries("LONGDIRN"), (std::set<std::string>{"NAME"}));
}

}  // namespace
}  // namespace hostdos_test
