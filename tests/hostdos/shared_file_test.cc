// Two handles on one file see one file: a cut, a growth or a write through
// one is what the other sees, on the FAT drive (one open-file record per
// entry) and on the host drive (the kernel's one inode); mtools and
// fsck.fat referee the image.
#include <unistd.h>

#include <memory>

#include "hostdos/dos.h"
#include "hostdos/drive_fat.h"
#include "fat_images.h"
#include "support.h"

namespace fat_test {
namespace {

using hostdos::Dos;
using hostdos::Outcome;
using hostdos::Regs;

constexpr uint16_t kSeg = 0x1000, kName = 0x0000, kBuf = 0x0200;

enum class Kind { kFat, kHost };
void PrintTo(Kind k, std::ostream* os) { *os << (k == Kind::kFat ? "fat" : "host"); }

class SharedFile : public ImageTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    if (GetParam() == Kind::kFat) {
      Mkfs("", 1440);
    } else {
      char cwd[4096];
      ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
      old_cwd_ = cwd;
      ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
  }
  void TearDown() override {
    dos_.reset();
    if (!old_cwd_.empty()) EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    ImageTest::TearDown();
  }
  void PutFile(const std::string& name, const std::string& bytes) {
    if (GetParam() == Kind::kFat) Put(name, bytes);
    else hostdos_test::WriteFile(name, bytes);
  }
  void Start() {
    hostdos::Config config;
    if (GetParam() == Kind::kFat) {
      char why[200] = "";
      ASSERT_TRUE(drive_.Mount(image_.c_str(), false, why, sizeof why)) << why;
      config.drive = &drive_;
    }
    dos_ = std::make_unique<Dos>(config);
  }
  // What the file holds after the run (every handle closed).
  std::string Contents(const std::string& name) {
    dos_.reset();
    return GetParam() == Kind::kFat ? Type(name) : ReadBytes(dir_ + "/" + name);
  }
  std::string Clean() { return GetParam() == Kind::kFat ? Fsck() : ""; }

  Regs Call(Regs r) {
    r.ds = kSeg;
    EXPECT_EQ(dos_->Call(r, mem_), Outcome::kDone) << "AH=" << int(r.ah());
    EXPECT_FALSE(r.flags & hostdos::kCarryFlag) << "AH=" << int(r.ah()) << " AX=" << r.ax;
    return r;
  }
  uint16_t Named(uint16_t ax, const std::string& name) {
    mem_.Put(kSeg, kName, name);
    Regs r{};
    r.ax = ax;
    r.dx = kName;
    return Call(r).ax;
  }
  uint16_t Open(const std::string& name, uint8_t access) { return Named(0x3D00 | access, name); }
  uint16_t Create(const std::string& name) { return Named(0x3C00, name); }
  void Write(uint16_t h, const std::string& bytes) {  // "" cuts at the position
    mem_.Put(kSeg, kBuf, bytes, false);
    Regs r{};
    r.ax = 0x4000;
    r.bx = h;
    r.cx = uint16_t(bytes.size());
    r.dx = kBuf;
    EXPECT_EQ(Call(r).ax, bytes.size());
  }
  std::string Read(uint16_t h, uint16_t len) {
    Regs r{};
    r.ax = 0x3F00;
    r.bx = h;
    r.cx = len;
    r.dx = kBuf;
    return mem_.Get(kSeg, kBuf, Call(r).ax);
  }
  void Close(uint16_t h) {
    Regs r{};
    r.ax = 0x3E00;
    r.bx = h;
    Call(r);
  }

  hostdos::FatDrive drive_;
  std::unique_ptr<Dos> dos_;
  hostdos_test::FlatMemory mem_;
  std::string old_cwd_;
};

// Cut to 0 through one handle, the freed clusters taken by a new file, then
// 10 bytes through the other handle at its position 0: they belong to
// KEEP.BIN alone.
TEST_P(SharedFile, ACutThroughOneHandleIsTheFileOfTheOther) {
  PutFile("KEEP.BIN", Pattern(2000, 1));
  const std::vector<uint32_t> kept = GetParam() == Kind::kFat ? Clusters("KEEP.BIN")
                                                              : std::vector<uint32_t>{};
  Start();
  const uint16_t first = Open("KEEP.BIN", 2), second = Open("KEEP.BIN", 2);
  Write(first, "");
  Close(first);
  const uint16_t made = Create("NEW.TXT");
  Write(made, Pattern(3000, 2));
  Close(made);
  Write(second, "ten bytes!");
  Close(second);
  if (GetParam() == Kind::kFat)  // the case that crossed chains: NEW.TXT on KEEP's clusters
    EXPECT_EQ(Clusters("NEW.TXT").front(), kept.front());
  EXPECT_EQ(Contents("KEEP.BIN"), "ten bytes!");
  EXPECT_TRUE(Contents("NEW.TXT") == Pattern(3000, 2));
  EXPECT_EQ(Clean(), "");
}

TEST_P(SharedFile, TwoHandlesGrowOneFile) {
  Start();
  const uint16_t a = Create("GROW.BIN"), b = Open("GROW.BIN", 2);
  std::string model;
  auto write = [&](uint16_t h, size_t at, const std::string& bytes) {
    Write(h, bytes);
    model.resize(std::max(model.size(), at + bytes.size()));
    model.replace(at, bytes.size(), bytes);
  };
  write(a, 0, Pattern(1300, 3));     // a: 1300
  write(b, 0, Pattern(2700, 4));     // b over a's bytes and on past them
  write(a, 1300, Pattern(2000, 5));  // a from its position, past b's end
  write(b, 2700, Pattern(900, 6));   // b inside what a wrote
  Close(b);
  Close(a);
  EXPECT_EQ(model.size(), 3600u);
  EXPECT_TRUE(Contents("GROW.BIN") == model);
  EXPECT_EQ(Clean(), "");
}

TEST_P(SharedFile, OneHandleReadsWhatTheOtherWrote) {
  Start();
  const uint16_t writer = Create("SEEN.BIN"), reader = Open("SEEN.BIN", 0);
  EXPECT_EQ(Read(reader, 100), "");
  Write(writer, Pattern(1500, 7));
  EXPECT_TRUE(Read(reader, 2000) == Pattern(1500, 7)) << "before any close";
  Write(writer, Pattern(600, 8));
  EXPECT_TRUE(Read(reader, 2000) == Pattern(600, 8));
  Close(reader);
  Close(writer);
  EXPECT_TRUE(Contents("SEEN.BIN") == Pattern(1500, 7) + Pattern(600, 8));
  EXPECT_EQ(Clean(), "");
}

// 3Ch over a file that a handle has open (and has grown past its entry):
// the handle sees the empty file, none of its clusters is left behind.
TEST_P(SharedFile, ACreateEmptiesTheFileThatAHandleHasOpen) {
  PutFile("OLD.BIN", Pattern(700, 9));
  Start();
  const uint16_t old = Open("OLD.BIN", 2);
  Read(old, 700);
  Write(old, Pattern(2500, 10));  // grown to 3200, the entry still says 700
  const uint16_t made = Create("OLD.BIN");
  EXPECT_EQ(Read(old, 100), "");
  Write(made, "new");
  Close(made);
  Close(old);
  EXPECT_EQ(Contents("OLD.BIN"), "new");
  EXPECT_EQ(Clean(), "");
}

INSTANTIATE_TEST_SUITE_P(Drives, SharedFile, ::testing::Values(Kind::kFat, Kind::kHost),
                         [](const auto& info) {
                           return std::string(info.param == Kind::kFat ? "fat" : "host");
                         });

}  // namespace
}  // namespace fat_test
