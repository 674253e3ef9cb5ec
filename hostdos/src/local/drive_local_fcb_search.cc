// The local drive's FCB search: a directory of the drive (its root fd for the
// root) read in its order, host names taken as DOS names where they are
// valid 8.3 names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos_name.h"
#include "dos_time.h"
#include "local/drive_local.h"
#include "errors.h"
#include "hostdos/words.h"

namespace hostdos::internal {

bool DosNameOf(const char* host, uint8_t out[kDirNameLength]) {
  return IsStrict83(host) && DirFormOf(host, out);
}

namespace {

void FillEntry(const uint8_t name[kDirNameLength], const struct stat& st, uint8_t entry[32]) {
  namespace de = dir_entry;
  std::memset(entry, 0, de::kLength);
  std::memcpy(entry + de::kName, name, kDirNameLength);
  entry[de::kAttribute] = AttributeOf(st);
  uint16_t time, date;
  PackDosTime(st.st_mtime, &time, &date);
  StoreWord(entry + de::kTime, time);
  StoreWord(entry + de::kDate, date);
  StoreWord(entry + de::kStartCluster,
            StartClusterOf(st.st_dev, st.st_ino, uint64_t(st.st_size)));
  uint32_t size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
  StoreDword(entry + de::kSize, size);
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
Found LocalDrive::FindFirst(const DosPath* in, const uint8_t pattern[11], uint8_t entry[32],
                            DosError* error) {
  Parent at(root_);  // the root itself, no walk
  if (in && !OpenDirectories(*in, in->count, &at, error)) return Found::kError;
  HostDir dir(openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) {
    *error = MapErrno(errno, HostOp::kSearch);
    return Found::kError;
  }
  char spelling[13];
  const bool one = OnlySpelling(pattern, spelling);
  uint8_t name[kDirNameLength];
  struct stat st;
  while (const char* host = dir.Next()) {
    if (one && !EqualNoCase(host, spelling)) continue;
    if (!DosNameOf(host, name) || !MatchesPattern(pattern, name)) continue;
    if (fstatat(dir.fd(), host, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // directories and the rest are passed over
    FillEntry(name, st, entry);
    return Found::kYes;
  }
  return Found::kNo;
}

}  // namespace hostdos::internal
