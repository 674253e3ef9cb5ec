// Scratch disk images for the FAT tests, and the tools that referee them.
#include "fat_images.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fat_test {

// The result is -1 when the shell cannot be started or is ended by a signal. Only standard output
// is captured, so callers that want error text add 2>&1 to the command.
int Sh(const std::string& command, std::string* out) {
  // As the Python suites' MTOOLS_ENV (tests/support/dosutils_testing.py).
  const std::string full =
      "export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null PATH=\"$PATH:/usr/sbin:/sbin\"; " + command;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
  int status = pclose(p);
  if (out) *out = got;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Pattern(size_t len, uint32_t seed) {
  std::string s(len, '\0');
  // The + 1 gives seed 0 a starting state of 1; the shifts and xors below would turn a state of 0
  // into nothing but zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x);
  }
  return s;
}

void SetFloppyFat12(std::string& img, uint32_t c, uint16_t v) {
  for (size_t fat : {kFloppyFat1, kFloppyFat2}) {
    const size_t at = Fat12At(fat, c);
    // The uint8_t casts keep a byte of 80h or more from being sign-extended into the other half.
    uint16_t w = uint16_t(uint8_t(img[at]) | uint8_t(img[at + 1]) << 8);
    // Two 12-bit entries share three bytes, so the neighbour's four bits in this word are kept.
    // Cluster 2 (offset 3) takes the low 12 bits; cluster 3 (offset 4) takes the high 12, so EF0h
    // is stored there as EF0xh, x being cluster 2's top digit.
    w = c & 1 ? uint16_t((w & 0x000F) | (v << 4)) : uint16_t((w & 0xF000) | (v & 0x0FFF));
    img[at] = char(w);
    img[at + 1] = char(w >> 8);
  }
}

// Expects at most 8 characters before the first dot and 3 after it, already in capitals, as case
// is not changed: "A.B" gives A, seven blanks, B, two blanks.
std::string Name11(const std::string& dos_name) {
  std::string n(11, ' ');
  size_t dot = dos_name.find('.');
  std::string base = dos_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : dos_name.substr(dot + 1);
  n.replace(0, base.size(), base);
  n.replace(8, ext.size(), ext);
  return n;
}

void ImageTest::SetUp() {
  scratch_.Make();
  dir_ = scratch_.path();
  image_ = dir_ + "/disk.img";
}

void ImageTest::TearDown() { scratch_.Remove(); }

void ImageTest::Mkfs(const std::string& options, unsigned kib) {
  std::string out;
  // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
  // failure.
  ASSERT_EQ(Sh("mkfs.fat -C " + options + " '" + image_ + "' " + std::to_string(kib) +
                   " 2>&1", &out), 0) << out;
}

std::string ImageTest::Mtools(const std::string& tool, const std::string& args) {
  std::string out;
  int rc = Sh(tool + " -i '" + image_ + "' " + args + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << tool << " " << args << ": " << out;
  return out;
}

void ImageTest::Put(const std::string& dos_name, const std::string& bytes) {
  const std::string local = dir_ + "/put.tmp";
  WriteFile(local, bytes);
  Mtools("mcopy", "'" + local + "' '::" + dos_name + "'");
}

std::string ImageTest::Type(const std::string& dos_name) {
  const std::string local = dir_ + "/got.tmp";
  // Without this, a failed mcopy would leave the bytes of an earlier call to be read as this
  // file's.
  std::remove(local.c_str());
  Mtools("mcopy", "-n '::" + dos_name + "' '" + local + "'");
  return ReadFile(local);
}

std::vector<uint32_t> ImageTest::Clusters(const std::string& dos_name) {
  std::string out = Mtools("mshowfat", "'::" + dos_name + "'");
  std::vector<uint32_t> clusters;
  size_t at = out.find('<');
  // Each <...> is one cluster or a run, taken in the order printed: "<2-4> <7>" gives 2, 3, 4, 7.
  while (at != std::string::npos) {
    size_t end = out.find('>', at);
    std::string range = out.substr(at + 1, end - at - 1);
    size_t dash = range.find('-');
    uint32_t first = uint32_t(std::stoul(range.substr(0, dash)));
    uint32_t last = dash == std::string::npos ? first : uint32_t(std::stoul(range.substr(dash + 1)));
    for (uint32_t c = first; c <= last; ++c) clusters.push_back(c);
    at = out.find('<', end);
  }
  return clusters;
}

std::string ImageTest::Dir() {
  std::string out = Mtools("mdir", "-a ::");
  size_t free_line = out.find("bytes free");
  // Cuts from the start of the free-space line to the end of the text.
  if (free_line != std::string::npos) out.erase(out.rfind('\n', free_line) + 1);
  return out;
}

uint64_t ImageTest::FreeBytes() {
  std::string out = Mtools("mdir", "-a ::");
  size_t at = out.find("bytes free");
  EXPECT_NE(at, std::string::npos) << out;
  size_t line = out.rfind('\n', at) + 1;
  std::string digits;
  // Keeping digits alone joins a grouped number: "1 457 664" becomes 1457664.
  for (size_t i = line; i < at; ++i)
    if (out[i] >= '0' && out[i] <= '9') digits += out[i];
  return std::stoull(digits);
}

std::string ImageTest::Fsck() {
  std::string out;
  int rc = Sh("fsck.fat -n '" + image_ + "' 2>&1", &out);
  // Exit code 0 is not enough: output that mentions "differ" is returned as a complaint too.
  if (rc == 0 && out.find("differ") == std::string::npos) return "";
  return "fsck.fat exit " + std::to_string(rc) + ": " + out;
}

}  // namespace fat_test
