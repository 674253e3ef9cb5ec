// Two handles on one file see one file: a cut, a growth or a write through
// one is what the other sees, on the FAT drive (one open-file record per
// entry) and on the host drive (the kernel's one inode); mtools and
// fsck.fat referee the image.
#include <unistd.h>

#include <memory>

#include "hostdos/dos.h"
#include "hostdos/drive_fat.h"
#include "fat/fat_images.h"
#include "support.h"

namespace fat_test {
namespace {

using hostdos::Regs;
using hostdos_test::Carry;

enum class Kind { kFat, kHost };
void PrintTo(Kind k, std::ostream* os) { *os << (k == Kind::kFat ? "fat" : "host"); }

class SharedFile : public ImageTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    if (GetParam() == Kind::kFat) Mkfs("", 1440);
    else scratch_.Enter();  // the host drive: the scratch directory
  }
  void TearDown() override {
    m_.reset();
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
    m_ = std::make_unique<hostdos_test::Machine>(config);
  }
  // What the file holds after the run (every handle closed).
  std::string Contents(const std::string& name) {
    m_.reset();
    return GetParam() == Kind::kFat ? Type(name) : ReadFile(dir_ + "/" + name);
  }
  std::string Clean() { return GetParam() == Kind::kFat ? Fsck() : ""; }

  // The services through the shared helpers (tests/hostdos/support.h),
  // each of which must succeed here.
  static Regs Ok(const Regs& r) {
    EXPECT_FALSE(Carry(r)) << "AH=" << int(r.ah()) << " AX=" << r.ax;
    return r;
  }
  uint16_t Open(const std::string& name, uint8_t access) { return Ok(m_->Open(name, access)).ax; }
  uint16_t Create(const std::string& name) { return Ok(m_->Create(name)).ax; }
  void Write(uint16_t h, const std::string& bytes) {  // "" cuts at the position
    EXPECT_EQ(Ok(m_->Write(h, bytes)).ax, bytes.size());
  }
  std::string Read(uint16_t h, uint16_t len) {
    std::string got;
    Ok(m_->Read(h, len, &got));
    return got;
  }
  void Close(uint16_t h) { Ok(m_->Close(h)); }

  hostdos::FatDrive drive_;
  std::unique_ptr<hostdos_test::Machine> m_;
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
