// Drives beside C:: names with a drive letter in every service that takes a
// name, each drive's current directory, 0Eh and 19h, the answers for a
// letter that is no drive, write protection and confinement per drive.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "hostdos/drive.h"
#include "local/drive_local.h"
#include "support.h"

namespace hostdos_test {
namespace {

constexpr uint16_t kOtherOff = 0x0080;  // a second name (56h's ES:DI)
constexpr uint8_t kD = 3, kE = 4;  // drive numbers, 0 = A:

// C: is the scratch directory, D: its directory "d", E: its directory "e"
// write-protected; each holds a file IN.TXT of its own, and the scratch
// directory also what D:'s names would find there by mistake.
class Drives : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    for (const char* dir : {"d", "d/SUB", "e", "outside"}) ASSERT_EQ(mkdir(dir, 0755), 0);
    WriteFile("IN.TXT", "c");
    WriteFile("OLD.TXT", "c-old");
    WriteFile("d/IN.TXT", "d");
    WriteFile("d/OLD.TXT", "d-old");
    WriteFile("d/SUB/DEEP.TXT", "deep");
    WriteFile("e/IN.TXT", "e");
    WriteFile("outside/SECRET.TXT", "secret");
    ASSERT_EQ(symlink("../outside", "d/LINKDIR"), 0);
    ASSERT_EQ(symlink("../outside/SECRET.TXT", "d/LINK.TXT"), 0);
    d_ = std::make_unique<hostdos::internal::LocalDrive>("d");
    e_ = std::make_unique<hostdos::internal::LocalDrive>("e");
    config_.drives[kD].drive = d_.get();
    config_.drives[kE] = {e_.get(), true};
  }
  Regs DriveCall(Machine& m, uint8_t ah, uint8_t dl, uint8_t al = 0) {
    Regs r = MakeRegs(ah, al);
    r.dx = dl;
    r.bx = dl;
    r.si = kBufOff;
    m.Call(r);
    return r;
  }
  std::string CurrentDirectory(Machine& m, uint8_t dl) {
    Regs r = DriveCall(m, 0x47, dl);
    if (Carry(r)) return "error " + std::to_string(r.ax);
    return m.mem.Get(kDataSeg, kBufOff, 64).c_str();
  }
  std::unique_ptr<hostdos::internal::LocalDrive> d_, e_;  // made in the scratch directory
  hostdos::Config config_;
};

// One service with a name on D:, and what it leaves on D: and on C:.
struct NameCase {
  const char* id;
  uint8_t ah, al;
  const char* name;
  const char* other;  // 56h's new name
  int error;          // -1: done
  const char* d_file;  // a file of D: afterwards, and what it is (Contents)
  const char* d_is;
};

// A host file's bytes, "<dir>" for a directory, "<none>" when it is not there.
std::string Contents(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "<none>";
  return S_ISDIR(st.st_mode) ? "<dir>" : ReadFile(path);
}

TEST_F(Drives, EveryServiceThatTakesANameTakesTheDrivesLetter) {
  const NameCase kCases[] = {
      {"3Ch", 0x3C, 0, "D:\\NEW.TXT", nullptr, -1, "d/NEW.TXT", ""},
      {"5Bh", 0x5B, 0, "d:NEW.TXT", nullptr, -1, "d/NEW.TXT", ""},
      {"5Bh of a name there", 0x5B, 0, "D:IN.TXT", nullptr, 0x50, "d/IN.TXT", "d"},
      {"41h", 0x41, 0, "D:\\OLD.TXT", nullptr, -1, "d/OLD.TXT", "<none>"},
      {"43h/01h", 0x43, 1, "D:OLD.TXT", nullptr, -1, "d/OLD.TXT", "d-old"},
      {"56h", 0x56, 0, "D:OLD.TXT", "D:\\SUB\\MOVED.TXT", -1, "d/SUB/MOVED.TXT", "d-old"},
      {"56h to C:", 0x56, 0, "D:OLD.TXT", "C:\\MOVED.TXT", 0x11, "d/OLD.TXT", "d-old"},
      {"56h from C:", 0x56, 0, "OLD.TXT", "D:MOVED.TXT", 0x11, "d/OLD.TXT", "d-old"},
      {"39h", 0x39, 0, "D:\\NEWDIR", nullptr, -1, "d/NEWDIR", "<dir>"},
      {"3Ah", 0x3A, 0, "D:SUB", nullptr, 5, "d/SUB/DEEP.TXT", "deep"},  // not empty
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.id);
    // 43h/01h left it read-only, which only root may open for writing.
    unlink("d/OLD.TXT");
    WriteFile("d/OLD.TXT", "d-old");
    for (const char* made : {"d/NEW.TXT", "d/SUB/MOVED.TXT"}) unlink(made);
    rmdir("d/NEWDIR");
    Machine m(config_);
    m.mem.Put(kDataSeg, kOtherOff, c.other ? c.other : "");
    Regs r = MakeRegs(c.ah, c.al);
    m.mem.Put(kDataSeg, kNameOff, c.name);
    r.dx = kNameOff;
    r.es = kDataSeg;
    r.di = kOtherOff;
    r.cx = c.ah == 0x43 ? 0x21 : 0;
    ASSERT_EQ(m.Call(r), Outcome::kDone);
    EXPECT_EQ(ErrorOf(r), c.error);
    if (c.error < 0 && (c.ah == 0x3C || c.ah == 0x5B)) m.Close(r.ax);
    EXPECT_EQ(Contents(c.d_file), c.d_is);
    // C:'s files are as they were.
    EXPECT_EQ(ReadFile("OLD.TXT"), "c-old");
    EXPECT_EQ(access("NEW.TXT", F_OK) | access("MOVED.TXT", F_OK) | access("NEWDIR", F_OK), -1);
  }
  Machine m(config_);
  EXPECT_EQ(m.ReadAll("D:IN.TXT"), "d");
  EXPECT_EQ(m.ReadAll("d:\\SUB\\DEEP.TXT"), "deep");
  EXPECT_EQ(m.ReadAll("IN.TXT"), "c");
  EXPECT_EQ(m.Listed("D:*.*"), (std::set<std::string>{"IN.TXT", "OLD.TXT", "SUB"}));
  Regs attr = m.NameCall(0x43, "D:SUB");
  EXPECT_EQ(attr.cx, 0x10);
  // 5Ah: the name made in D:'s directory.
  m.mem.Put(kDataSeg, kNameOff, std::string("D:\\SUB\\") + std::string(14, '\0'));
  Regs unique = MakeRegs(0x5A);
  unique.dx = kNameOff;
  m.Call(unique);
  ASSERT_FALSE(Carry(unique)) << unique.ax;
  m.Close(unique.ax);
  const std::string made = m.mem.Get(kDataSeg, kNameOff + 7, 8);
  EXPECT_EQ(ReadFile("d/SUB/" + made), "");
  // 11h with the FCB's drive byte: D:'s IN.TXT, the DTA naming D:.
  Regs dta = MakeRegs(0x1A);
  dta.dx = kDtaOff;
  m.Call(dta);
  m.mem.Put(kDataSeg, kNameOff, std::string("\x04" "IN      TXT", 12));
  Regs fcb = MakeRegs(0x11);
  fcb.dx = kNameOff;
  m.Call(fcb);
  EXPECT_EQ(fcb.al(), 0);
  EXPECT_EQ(m.mem.Get(kDataSeg, kDtaOff, 1)[0], 4);
}

TEST_F(Drives, EachDriveKeepsItsOwnCurrentDirectory) {
  Machine m(config_);
  EXPECT_FALSE(Carry(m.NameCall(0x3B, "D:SUB")));
  EXPECT_EQ(CurrentDirectory(m, kD + 1), "SUB");
  EXPECT_EQ(CurrentDirectory(m, 0), "");  // C:'s, still the current drive
  EXPECT_EQ(m.ReadAll("D:DEEP.TXT"), "deep");
  EXPECT_EQ(m.ReadAll("IN.TXT"), "c");
  EXPECT_EQ(m.Listed("D:*.TXT"), (std::set<std::string>{"DEEP.TXT"}));
  EXPECT_EQ(ErrorOf(m.NameCall(0x3A, "D:\\SUB")), 0x10);  // D:'s current directory
  // 0Eh makes D: current: names without a letter are D:'s, from SUB.
  EXPECT_EQ(DriveCall(m, 0x0E, kD).al(), 5);
  EXPECT_EQ(DriveCall(m, 0x19, 0).al(), kD);
  EXPECT_EQ(m.ReadAll("DEEP.TXT"), "deep");
  EXPECT_EQ(m.ReadAll("\\IN.TXT"), "d");
  EXPECT_EQ(m.ReadAll("C:IN.TXT"), "c");
  EXPECT_EQ(CurrentDirectory(m, 0), "SUB");
  EXPECT_FALSE(Carry(m.NameCall(0x3B, "\\")));
  EXPECT_EQ(CurrentDirectory(m, kD + 1), "");
  // A handle's file is its drive's: 44h/00h says D: (bits 0-5).
  Regs o = m.Open("IN.TXT", 0);
  ASSERT_FALSE(Carry(o));
  EXPECT_EQ(m.DeviceInfo(o.ax).dx & 0x3F, kD);
  m.Close(o.ax);
}

TEST_F(Drives, SelectDiskAndCurrentDriveAnswerAsDos) {
  hostdos::internal::LocalDrive z("d");
  struct Case {
    const char* id;
    bool with_z;
    uint8_t select;
    uint8_t letters, current;
  } const kCases[] = {
      {"D: selected", false, kD, 5, kD},
      {"a letter of no drive keeps C:", false, 7, 5, hostdos::kDriveC},
      {"Z: counts every letter", true, 25, 26, 25},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    hostdos::Config config = config_;
    if (c.with_z) config.drives[25].drive = &z;
    Machine m(config);
    EXPECT_EQ(DriveCall(m, 0x19, 0).al(), hostdos::kDriveC);
    EXPECT_EQ(DriveCall(m, 0x0E, c.select).al(), c.letters);
    EXPECT_EQ(DriveCall(m, 0x19, 0).al(), c.current);
  }
}

TEST_F(Drives, ALetterOfNoDriveIsInvalid) {
  Machine m(config_);
  constexpr uint8_t kF = 5;
  for (uint8_t drive : {kD, kF}) {
    SCOPED_TRACE(drive);
    const bool there = drive == kD;
    EXPECT_EQ(ErrorOf(DriveCall(m, 0x47, uint8_t(drive + 1))), there ? -1 : 0x0F);
    EXPECT_EQ(DriveCall(m, 0x36, uint8_t(drive + 1)).ax == 0xFFFF, !there);
    EXPECT_EQ(ErrorOf(DriveCall(m, 0x44, uint8_t(drive + 1), 0x08)), there ? -1 : 0x0F);
  }
  // A name on no drive is a path not found, as each name service answers.
  EXPECT_EQ(m.ReadAll("F:IN.TXT"), "error 3");
  EXPECT_EQ(ErrorOf(m.Create("F:\\NEW.TXT")), 3);
  EXPECT_EQ(ErrorOf(m.NameCall(0x3B, "F:\\")), 3);
  EXPECT_EQ(ErrorOf(m.NameCall(0x4E, "F:*.*")), 3);
  m.mem.Put(kDataSeg, kNameOff, std::string("\x06" "IN      TXT", 12));
  Regs fcb = MakeRegs(0x11);
  fcb.dx = kNameOff;
  m.Call(fcb);
  EXPECT_EQ(fcb.al(), 0xFF);
}

TEST_F(Drives, AWriteProtectedDriveRefusesEveryChangeAsADiskDoes) {
  struct Case {
    const char* id;
    uint8_t ah, al;
    const char* name;
  } const kCases[] = {
      {"3Ch", 0x3C, 0, "E:NEW.TXT"}, {"5Bh", 0x5B, 0, "E:NEW.TXT"}, {"41h", 0x41, 0, "E:IN.TXT"},
      {"43h/01h", 0x43, 1, "E:IN.TXT"}, {"39h", 0x39, 0, "E:\\DIR"}, {"56h", 0x56, 0, "E:IN.TXT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    Machine m(config_);
    m.mem.Put(kDataSeg, kOtherOff, "E:MOVED.TXT");
    m.mem.Put(kDataSeg, kNameOff, c.name);
    Regs r = MakeRegs(c.ah, c.al);
    r.dx = kNameOff;
    r.es = kDataSeg;
    r.di = kOtherOff;
    r.cx = 0x20;
    ASSERT_EQ(m.Call(r), Outcome::kCritical);
    EXPECT_EQ(m.dos.critical().code, hostdos::critical_error::kWriteProtect);
    EXPECT_EQ(m.dos.critical().drive, kE);  // INT 24h's AL: E:
  }
  Machine m(config_);
  Regs o = m.Open("E:IN.TXT", 2);
  ASSERT_FALSE(Carry(o)) << o.ax;
  m.mem.Put(kDataSeg, kBufOff, "x");
  Regs w = MakeRegs(0x40);
  w.bx = o.ax;
  w.cx = 1;
  w.dx = kBufOff;
  ASSERT_EQ(m.Call(w), Outcome::kCritical);
  EXPECT_EQ(m.dos.critical().drive, kE);
  m.Close(o.ax);
  // The other drives are not.
  Regs c = m.Create("D:NEW.TXT");
  ASSERT_FALSE(Carry(c)) << c.ax;
  m.Close(c.ax);
  EXPECT_EQ(ReadFile("e/IN.TXT"), "e");
  EXPECT_EQ(access("e/NEW.TXT", F_OK) | access("e/MOVED.TXT", F_OK) | access("e/DIR", F_OK), -1);
}

TEST_F(Drives, NoNameOnDLeavesItsRoot) {
  Machine m(config_);
  for (const char* name : {"D:..\\IN.TXT", "D:\\..\\IN.TXT", "D:SUB\\..\\..\\IN.TXT",
                           "D:LINKDIR\\SECRET.TXT"})
    EXPECT_EQ(m.ReadAll(name), "error 3") << name;
  EXPECT_EQ(m.ReadAll("D:LINK.TXT"), "error 5");
  EXPECT_EQ(ErrorOf(m.Create("D:..\\MADE.TXT")), 3);
  EXPECT_EQ(ErrorOf(m.Create("D:LINKDIR\\MADE.TXT")), 3);
  EXPECT_EQ(ErrorOf(m.NameCall(0x3B, "D:..")), 3);
  EXPECT_EQ(ErrorOf(m.NameCall(0x3B, "D:LINKDIR")), 3);
  EXPECT_EQ(ErrorOf(m.NameCall(0x41, "D:LINK.TXT")), 5);
  EXPECT_EQ(m.Listed("D:LINKDIR\\*.*"), std::set<std::string>{});
  EXPECT_EQ(access("MADE.TXT", F_OK) | access("outside/MADE.TXT", F_OK), -1);
  EXPECT_EQ(ReadFile("outside/SECRET.TXT"), "secret");
  EXPECT_EQ(ReadFile("IN.TXT"), "c");
}

}  // namespace
}  // namespace hostdos_test
