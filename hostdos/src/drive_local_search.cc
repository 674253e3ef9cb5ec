// The local drive's FCB search: the host current directory read in its
// order, host names taken as DOS names where they are valid 8.3 names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "drive_local.h"
#include "dos_time.h"
#include "errors.h"

namespace hostdos::internal {
namespace {

// The 11 characters (name 8, ext 3, blank padded, upper case) of a host
// name that is a valid DOS 8.3 name; false for any other name.
bool DosNameOf(const char* host, char out[11]) {
  static const char kAllowed[] = "!#$%&'()-@^_`{}~";
  std::memset(out, ' ', 11);
  size_t len = std::strlen(host);
  if (len == 0 || host[0] == '.') return false;
  const char* dot = std::strchr(host, '.');
  size_t base = dot ? size_t(dot - host) : len;
  size_t ext = dot ? len - base - 1 : 0;
  if (base < 1 || base > 8 || ext > 3 || (dot && ext == 0)) return false;
  if (dot && std::strchr(dot + 1, '.')) return false;
  for (size_t i = 0; i < len; ++i) {
    if (host + i == dot) continue;
    char c = host[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              (c != 0 && std::strchr(kAllowed, c));
    if (!ok) return false;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (i < base) out[i] = c;
    else out[8 + (i - base - 1)] = c;
  }
  return true;
}

bool Matches(const uint8_t pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i) {
    uint8_t p = pattern[i];
    if (p == '?') continue;
    if (p >= 'a' && p <= 'z') p = uint8_t(p - 'a' + 'A');
    if (p != uint8_t(name[i])) return false;
  }
  return true;
}

void PutWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void FillEntry(const char name[11], const struct stat& st, uint8_t entry[32]) {
  namespace de = dir_entry;
  std::memset(entry, 0, de::kLength);
  std::memcpy(entry + de::kName, name, 11);
  entry[de::kAttribute] = uint8_t(0x20 | ((st.st_mode & 0222) == 0 ? 0x01 : 0x00));
  uint16_t time, date;
  PackDosTime(st.st_mtime, &time, &date);
  PutWord(entry + de::kTime, time);
  PutWord(entry + de::kDate, date);
  PutWord(entry + de::kStartCluster,
          StartClusterOf(st.st_dev, st.st_ino, uint64_t(st.st_size)));
  uint32_t size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
  PutWord(entry + de::kSize, uint16_t(size));
  PutWord(entry + de::kSize + 2, uint16_t(size >> 16));
}

// The one host spelling (upper-cased) that a pattern without '?' can match:
// "TALMIR  EXE" -> "TALMIR.EXE". false when the pattern has a '?'.
bool OnlySpelling(const uint8_t pattern[11], char out[13]) {
  size_t n = 0, name = 8, ext = 3;
  while (name > 0 && pattern[name - 1] == ' ') --name;
  while (ext > 0 && pattern[8 + ext - 1] == ' ') --ext;
  for (size_t i = 0; i < 11; ++i) {
    if (pattern[i] == '?') return false;
    uint8_t c = pattern[i];
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    if (i == 8 && ext > 0) out[n++] = '.';
    if (i < name || (i >= 8 && i < 8 + ext)) out[n++] = char(c);
  }
  out[n] = 0;
  return true;
}

// The cheap test: the host name equals `spelling` without regard to case.
bool SpelledAs(const char* host, const char* spelling) {
  for (; *spelling; ++host, ++spelling) {
    char c = *host;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != *spelling) return false;
  }
  return *host == 0;
}

}  // namespace

uint16_t StartClusterOf(uint64_t dev, uint64_t ino, uint64_t size) {
  if (size == 0) return 0;
  uint64_t x = ino ^ (dev * 0x9E3779B97F4A7C15ull);
  uint16_t c = uint16_t(x ^ (x >> 16) ^ (x >> 32) ^ (x >> 48));
  return c ? c : 1;
}

// The entries are taken in directory order. Without '?' in the pattern only
// one spelling can match, so the full 8.3 check runs on the names that pass
// the cheap comparison with it; the same entry wins as with the check alone.
Found LocalDrive::FindFirst(const uint8_t pattern[11], uint8_t entry[32], DosError* error) {
  HostDir dir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) {
    *error = MapErrno(errno, HostOp::kSearch);
    return Found::kError;
  }
  char spelling[13];
  const bool one = OnlySpelling(pattern, spelling);
  char name[11];
  struct stat st;
  while (const char* host = dir.Next()) {
    if (one && !SpelledAs(host, spelling)) continue;
    if (!DosNameOf(host, name) || !Matches(pattern, name)) continue;
    if (fstatat(dir.fd(), host, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // directories and the rest are passed over
    FillEntry(name, st, entry);
    return Found::kYes;
  }
  return Found::kNo;
}

}  // namespace hostdos::internal
