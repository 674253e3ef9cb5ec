// Every service that changes a file through a handle (40h, each console
// output service, 57h's set) meets the same protections, on the FAT drive and
// the host drive: each protection against each service, the file unchanged;
// and the standard handles the host gave stay the host's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "hostdos/dos.h"
#include "hostdos/drive_fat.h"
#include "fat/fat_images.h"
#include "support.h"

namespace fat_test {
namespace {

using hostdos::Dos;
using hostdos::Outcome;
using hostdos::Regs;

constexpr uint16_t kSeg = 0x1000, kName = 0x0000, kBuf = 0x0200;
const std::string kBefore = "the file as it was\r\n";

// How handle 1 comes to stand for a protected file.
enum class HandleOne {
  kFatReadOnlyAttributeOpenedReadOnly,  // FAT: +r, 3Dh AL=0 onto handle 1
  kFatWriteProtectOption,               // FAT: --write-protect, 3Dh AL=1
  kFatImageWithoutWritePermission,      // FAT: image mode 0444, 3Dh AL=1
  kFatWriteProtectCopiedBy46h,          // FAT: --write-protect, 3Dh AL=1, 46h onto 1
  kFatReadOnlyCopiedBy45h,              // FAT: +r, 3Dh AL=0, 45h onto 1
  kHostOpenedReadOnly,                  // host drive: 3Dh AL=0 onto handle 1
  kHostWriteProtectOption,              // host drive: --write-protect, 3Dh AL=1
  kHostStandardOutputReadOnly,          // host fd 1 a file opened read-only, --write-protect
};

struct Protection {
  const char* id;
  HandleOne setup;
  bool critical;   // 40h: critical error 00h (write-protected), else a DOS error
  uint16_t error;  // 40h: the DOS error when not critical
};

const Protection kProtections[] = {
    {"fat_read_only_attribute_opened_read_only", HandleOne::kFatReadOnlyAttributeOpenedReadOnly,
     false, 5},
    {"fat_write_protect_option", HandleOne::kFatWriteProtectOption, true, 0},
    {"fat_image_without_write_permission", HandleOne::kFatImageWithoutWritePermission, true, 0},
    {"host_opened_read_only", HandleOne::kHostOpenedReadOnly, false, 5},
    {"host_write_protect_option", HandleOne::kHostWriteProtectOption, true, 0},
    {"fat_write_protect_copied_by_46h", HandleOne::kFatWriteProtectCopiedBy46h, true, 0},
    {"fat_read_only_copied_by_45h", HandleOne::kFatReadOnlyCopiedBy45h, false, 5},
    // The host's access mode, not write protection.
    {"host_standard_output_read_only", HandleOne::kHostStandardOutputReadOnly, false, 5},
};

// A service changing the file through handle 1: an output service writing
// "X" (the character in DL, or the text at DS:kBuf, "X", then "$" for 09h),
// 40h's cut (CX = 0, at the start), or 57h setting the time (CX = 1, DX =
// 1980-01-01).
constexpr uint16_t kCharacter = 'X', kDate1980 = 0x0021;
enum class Effect { kWritesX, kCuts, kRedates };  // on a file nothing protects
struct Service {
  const char* id;
  uint16_t ax;   // AH, and AL at the call
  bool console;  // no error return: a refused write just writes nothing
  uint16_t cx;
  uint16_t dx;   // kCharacter, kBuf or a date
  uint8_t al;    // a console service's own result in AL
  Effect effect;
};

const Service kServices[] = {
    {"write_40h", 0x4000, false, 1, kBuf, 0, Effect::kWritesX},
    {"cut_40h", 0x4000, false, 0, kBuf, 0, Effect::kCuts},
    {"character_output_02h", 0x0200, true, 1, kCharacter, 'X', Effect::kWritesX},
    {"direct_console_output_06h", 0x0600, true, 1, kCharacter, 'X', Effect::kWritesX},
    {"string_output_09h", 0x0900, true, 1, kBuf, '$', Effect::kWritesX},
    {"set_file_time_57h", 0x5701, false, 1, kDate1980, 0, Effect::kRedates},
};

// A host file's bytes and modification time (57h changes only the time).
std::string Watched(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return ReadFile(path) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

void PrintTo(const Protection& c, std::ostream* os) { *os << c.id; }
void PrintTo(const Service& c, std::ostream* os) { *os << c.id; }

class WritePath : public ImageTest,
                  public ::testing::WithParamInterface<std::tuple<Protection, Service>> {
 protected:
  void UseHostDrive() { scratch_.Enter(); }  // left again by ImageTest's TearDown
  Outcome Call(Regs& r) { return dos_->Call(r, mem_); }
  // F.TXT on the drive that `setup` names, protected as it says (the
  // --write-protect option in *config); *watched is the host file that
  // holds its bytes.
  void MakeProtectedFile(HandleOne setup, hostdos::Config* config, std::string* watched) {
    const bool on_fat = setup <= HandleOne::kFatReadOnlyCopiedBy45h;
    config->write_protect = setup == HandleOne::kFatWriteProtectOption ||
                            setup == HandleOne::kFatWriteProtectCopiedBy46h ||
                            setup == HandleOne::kHostWriteProtectOption ||
                            setup == HandleOne::kHostStandardOutputReadOnly;
    if (!on_fat) {
      UseHostDrive();
      hostdos_test::WriteFile("F.TXT", kBefore);
      *watched = dir_ + "/F.TXT";
      return;
    }
    Mkfs("", 1440);
    Put("F.TXT", kBefore);
    if (setup == HandleOne::kFatReadOnlyAttributeOpenedReadOnly ||
        setup == HandleOne::kFatReadOnlyCopiedBy45h)
      Mtools("mattrib", "+r ::F.TXT");
    if (setup == HandleOne::kFatImageWithoutWritePermission)
      ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
    char why[200] = "";
    ASSERT_TRUE(drive_.Mount(image_.c_str(), config->write_protect, why, sizeof why)) << why;
    config->drive = &drive_;
    *watched = image_;
  }
  Regs Handled(uint16_t ax, uint16_t bx, uint16_t cx = 0) {
    Regs r{};
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.ds = kSeg;
    r.dx = kName;
    EXPECT_EQ(Call(r), Outcome::kDone);
    EXPECT_FALSE(r.flags & hostdos::kCarryFlag) << std::hex << ax << " writes nothing";
    return r;
  }
  // F.TXT onto handle 1 as `setup` says: 3Eh of handle 1, then 3Dh, which
  // takes the lowest free slot, 1; or 3Dh onto 5 and a copy of it onto 1.
  void PutOnHandle1(HandleOne setup) {
    const bool read_only = setup == HandleOne::kFatReadOnlyAttributeOpenedReadOnly ||
                           setup == HandleOne::kFatReadOnlyCopiedBy45h ||
                           setup == HandleOne::kHostOpenedReadOnly;
    mem_.Put(kSeg, kName, "F.TXT");
    if (setup == HandleOne::kFatWriteProtectCopiedBy46h) {
      ASSERT_EQ(Handled(0x3D01, 0).ax, 5);
      Handled(0x4600, 5, 1);
      return;
    }
    if (setup == HandleOne::kFatReadOnlyCopiedBy45h) {
      ASSERT_EQ(Handled(0x3D00, 0).ax, 5);
      Handled(0x3E00, 1);
      ASSERT_EQ(Handled(0x4500, 5).ax, 1);
      return;
    }
    Handled(0x3E00, 1);
    ASSERT_EQ(Handled(read_only ? 0x3D00 : 0x3D01, 0).ax, 1);
  }

  hostdos::FatDrive drive_;
  std::unique_ptr<Dos> dos_;
  hostdos_test::FlatMemory mem_;
};

TEST_P(WritePath, EveryServiceMeetsEachProtection) {
  const auto& [protection, service] = GetParam();
  hostdos::Config config;
  const HandleOne setup = protection.setup;
  std::string watched;  // the file whose bytes and time must not change
  ASSERT_NO_FATAL_FAILURE(MakeProtectedFile(setup, &config, &watched));
  int stdout_file = -1;
  const std::string before = Watched(watched);
  std::unique_ptr<hostdos_test::Redirect> redirect;
  if (setup == HandleOne::kHostStandardOutputReadOnly) {
    stdout_file = open(watched.c_str(), O_RDONLY);
    ASSERT_GE(stdout_file, 0);
    redirect = std::make_unique<hostdos_test::Redirect>(1, stdout_file);
  }
  dos_ = std::make_unique<Dos>(config);
  if (setup != HandleOne::kHostStandardOutputReadOnly)
    ASSERT_NO_FATAL_FAILURE(PutOnHandle1(setup));

  mem_.Put(kSeg, kBuf, "X$", false);
  Regs r{};
  r.ax = service.ax;
  r.bx = 1;
  r.cx = service.cx;
  r.ds = kSeg;
  r.dx = service.dx;
  const Outcome o = Call(r);
  redirect.reset();
  if (stdout_file >= 0) close(stdout_file);
  if (service.console) {
    EXPECT_EQ(o, Outcome::kDone);
    EXPECT_EQ(r.al(), service.al);
  } else if (protection.critical) {
    EXPECT_EQ(o, Outcome::kCritical);
    EXPECT_EQ(dos_->critical().code, hostdos::critical_error::kWriteProtect);
    EXPECT_TRUE(dos_->critical().write);
  } else {
    EXPECT_EQ(o, Outcome::kDone);
    EXPECT_TRUE(r.flags & hostdos::kCarryFlag);
    EXPECT_EQ(r.ax, protection.error);
  }
  dos_.reset();  // every handle closed
  EXPECT_TRUE(Watched(watched) == before) << "the file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Protections, WritePath,
    ::testing::Combine(::testing::ValuesIn(kProtections), ::testing::ValuesIn(kServices)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).id) + "__" + std::get<1>(info.param).id;
    });

// The same file, writable, takes the byte of each output service, the cut
// of 40h and the time of 57h: the protections above are what refuse them.
TEST_F(ImageTest, EachServiceChangesAWritableFileOnHandle1) {
  for (const Service& service : kServices) {
    Mkfs("", 1440);
    Put("F.TXT", kBefore);
    hostdos::FatDrive drive;
    char why[200] = "";
    ASSERT_TRUE(drive.Mount(image_.c_str(), false, why, sizeof why)) << why;
    hostdos::Config config;
    config.drive = &drive;
    hostdos_test::FlatMemory mem;
    {
      Dos dos(config);
      Regs r{};
      r.set_ah(0x3E);
      r.bx = 1;
      ASSERT_EQ(dos.Call(r, mem), Outcome::kDone);
      mem.Put(kSeg, kName, "F.TXT");
      r = Regs{};
      r.ax = 0x3D01;
      r.ds = kSeg;
      r.dx = kName;
      ASSERT_EQ(dos.Call(r, mem), Outcome::kDone);
      ASSERT_EQ(r.ax, 1);
      mem.Put(kSeg, kBuf, "X$", false);
      r = Regs{};
      r.ax = service.ax;
      r.bx = 1;
      r.cx = service.cx;
      r.ds = kSeg;
      r.dx = service.dx;
      ASSERT_EQ(dos.Call(r, mem), Outcome::kDone) << service.id;
      EXPECT_FALSE(r.flags & hostdos::kCarryFlag) << service.id;
    }
    const std::string after = service.effect == Effect::kWritesX ? "X" + kBefore.substr(1)
                              : service.effect == Effect::kCuts  ? ""
                                                                 : kBefore;
    EXPECT_EQ(Type("F.TXT"), after) << service.id;
    if (service.effect == Effect::kRedates)
      EXPECT_NE(Dir().find("1980-01-01"), std::string::npos) << Dir();
    EXPECT_EQ(Fsck(), "");
    std::remove(image_.c_str());
  }
}

}  // namespace
}  // namespace fat_test
