// The local drive's services beyond open, read, write and close: seek,
// duplicate, file times, delete, attributes, rename, create-new, the search
// by handle, free space and directories. Every name is looked up below the
// root as for open; nothing is done through a symbolic link.
#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dos_name.h"
#include "dos_time.h"
#include "local/drive_local.h"
#include "errors.h"
#include "host/host_fd.h"

namespace hostdos::internal {
namespace {

using dos_error::kAccessDenied;
using dos_error::kFileExists;
using dos_error::kFileNotFound;
using dos_error::kPathNotFound;

bool Fail(DosError* error, uint8_t code) {
  *error = DosError::Plain(code);
  return false;
}

bool Host(DosError* error, HostOp op) {
  *error = MapErrno(errno, op);
  return false;
}

// The entry path names: its parent opened, its host name and stat. A
// missing entry is file not found (2).
struct HostEntry {
  explicit HostEntry(int root) : dir(root) {}
  Parent dir;
  char host[kHostName];
  struct stat st;
};

bool Find(const DosPath& path, HostEntry* e, DosError* error) {
  if (!OpenParent(path, &e->dir, error)) return false;
  int err = Lookup(e->dir.fd, path.file(), e->host, &e->st);
  if (err == 0) return true;
  *error = err == ENOENT ? DosError::Plain(kFileNotFound) : MapErrno(err, HostOp::kOpen);
  return false;
}

}  // namespace

bool LocalDrive::Seek(FileId file, uint8_t origin, int32_t offset, uint32_t* pos,
                      DosError* error) {
  OpenFile* f = FileOf(file, error);
  if (!f) return false;
  if (SeekAsDos(f->fd, origin, offset, pos)) {
    f->at = *pos;
    return true;
  }
  // The host position goes back to the one kept, wherever the failed
  // seek left it.
  const int err = errno;
  lseek(f->fd, off_t(f->at), SEEK_SET);
  errno = err;
  return Host(error, HostOp::kRead);
}

bool LocalDrive::Duplicate(FileId file, FileId* copy, DosError* error) {
  OpenFile* f = FileOf(file, error);
  if (!f) return false;
  ++f->holders;  // the same open file and position, as DOS's copy
  *copy = file;
  return true;
}

bool LocalDrive::FileTime(FileId file, uint16_t* time, uint16_t* date, DosError* error) {
  struct stat st;
  if (fstat(file, &st) != 0) return Host(error, HostOp::kRead);
  PackDosTime(st.st_mtime, time, date);
  return true;
}

bool LocalDrive::SetFileTime(FileId file, uint16_t time, uint16_t date, DosError* error) {
  timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosTime(time, date), 0}};
  if (futimens(file, times) != 0) return Host(error, HostOp::kWrite);
  return true;
}

bool LocalDrive::Delete(const DosPath& path, DosError* error) {
  HostEntry e(root_);
  if (!Find(path, &e, error)) return false;
  // Only a plain file that may be written: no directory, no link.
  if (!S_ISREG(e.st.st_mode) || ReadOnlyByMode(e.st)) return Fail(error, kAccessDenied);
  if (unlinkat(e.dir.fd, e.host, 0) != 0) return Host(error, HostOp::kWrite);
  return true;
}

bool LocalDrive::GetAttributes(const DosPath& path, uint8_t* attr, DosError* error) {
  HostEntry e(root_);
  if (!Find(path, &e, error)) return false;
  if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) return Fail(error, kFileNotFound);
  *attr = AttributeOf(e.st);
  return true;
}

// The read-only bit is the write permission bits; archive is always on.
// Hidden and system cannot be kept on a host file: access denied.
bool LocalDrive::SetAttributes(const DosPath& path, uint8_t attr, DosError* error) {
  HostEntry e(root_);
  if (!Find(path, &e, error)) return false;
  if (attr & (file_attribute::kHidden | file_attribute::kSystem)) return Fail(error, kAccessDenied);
  if (S_ISDIR(e.st.st_mode))  // a directory's write bits are not a DOS attribute
    return attr & file_attribute::kReadOnly ? Fail(error, kAccessDenied) : true;
  if (!S_ISREG(e.st.st_mode)) return Fail(error, kAccessDenied);
  // Changed on what was opened (never through a link put there since).
  int fd = openat(e.dir.fd, e.host, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Host(error, HostOp::kWrite);
  struct stat st;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (fstat(fd, &st) != 0) {  // st says nothing then: the host's error
    const int saved = errno;
    close(fd);
    errno = saved;
    return Host(error, HostOp::kWrite);
  }
  bool ok = S_ISREG(st.st_mode);
  if (ok) {
    const mode_t mode = attr & file_attribute::kReadOnly
                            ? (st.st_mode & 07555)
                            : (ReadOnlyByMode(st) ? st.st_mode | 0200 : st.st_mode);
    ok = (mode & 07777) == (st.st_mode & 07777) || fchmodat(AT_FDCWD, proc, mode & 07777, 0) == 0;
  }
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) return S_ISREG(st.st_mode) ? Host(error, HostOp::kWrite) : Fail(error, kAccessDenied);
  return true;
}

// Within the drive, a file or a directory; never onto an existing name.
bool LocalDrive::Rename(const DosPath& from, const DosPath& to, DosError* error) {
  HostEntry e(root_);
  if (!Find(from, &e, error)) return false;
  if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) return Fail(error, kAccessDenied);
  if (S_ISREG(e.st.st_mode) && ReadOnlyByMode(e.st)) return Fail(error, kAccessDenied);
  Parent target(root_);
  if (!OpenParent(to, &target, error)) return false;
  char host[kHostName];
  struct stat st;
  const int err = Lookup(target.fd, to.file(), host, &st);
  // The same entry spelled in another case is a rename in place.
  const bool itself = err == 0 && st.st_ino == e.st.st_ino && st.st_dev == e.st.st_dev;
  if (err == 0 && !itself) return Fail(error, kAccessDenied);
  if (err != 0 && err != ENOENT) {
    *error = MapErrno(err, HostOp::kOpen);
    return false;
  }
  const unsigned flags = itself ? 0 : RENAME_NOREPLACE;
  if (renameat2(e.dir.fd, e.host, target.fd, to.file(), flags) != 0) {
    if (errno == EEXIST) return Fail(error, kAccessDenied);
    if (errno == EINVAL && S_ISDIR(e.st.st_mode)) return Fail(error, kAccessDenied);  // into itself
    return Host(error, HostOp::kWrite);
  }
  return true;
}

bool LocalDrive::CreateNew(const DosPath& path, uint8_t attribute, FileId* file,
                           DosError* error) {
  Parent dir(root_);
  if (!OpenParent(path, &dir, error)) return false;
  char host[kHostName];
  struct stat st;
  const int err = Lookup(dir.fd, path.file(), host, &st);
  if (err == 0) return Fail(error, kFileExists);
  if (err != ENOENT) {
    *error = MapErrno(err, HostOp::kOpen);
    return false;
  }
  int fd = openat(dir.fd, path.file(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC |
                  O_NOCTTY, attribute & file_attribute::kReadOnly ? 0444 : 0666);
  if (fd < 0) return errno == EEXIST ? Fail(error, kFileExists) : Host(error, HostOp::kCreate);
  fd = AboveStandard(fd);
  if (fd < 0) return Host(error, HostOp::kCreate);
  return Keep(fd, file, error);
}

namespace {

// A held directory that was removed (the program's 3Ah, say) has no more
// entries: the kernel answers its reads with ENOENT.
bool Removed(const DirReader& dir) { return dir.error() == ENOENT; }

}  // namespace

// The held search's directory for a new search (index 0): the name may
// name another directory since it was opened (moved, removed, a link put
// in its place), so the held one goes on, with its marks, only when the
// name still names it; else the name is opened again, as at a first call.
bool LocalDrive::Restart(HeldSearch& held, const DosPath* dir, DosError* error) {
  Parent at(root_);
  if (dir && !OpenDirectories(*dir, dir->count, &at, error)) return false;
  struct stat now, before;
  if (held.dir.fd() >= 0 && fstatat(at.fd, ".", &now, 0) == 0 &&
      fstat(held.dir.fd(), &before) == 0 && now.st_dev == before.st_dev &&
      now.st_ino == before.st_ino) {
    held.index = 0;
    if (held.dir.Seek(0)) return true;
    errno = held.dir.error();
    return Host(error, HostOp::kSearch);
  }
  held.End();
  held.dir.Take(AboveStandard(openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (held.dir.fd() < 0) return Host(error, HostOp::kSearch);
  held.index = 0;
  return true;
}

// The held search at `index` entries past the directory's start: a new
// search starts again (Restart); another goes on from where the last call
// left the directory, or for another DTA from where one of the last finds
// left it, else from the directory's start when the DTA is behind.
bool LocalDrive::Reach(HeldSearch& held, const DosPath* dir, uint32_t index, DosError* error) {
  if (held.dir.fd() < 0 || index == 0) {
    if (!Restart(held, dir, error)) return false;
  } else if (index != held.index) {
    const HeldSearch::Mark* mark = held.MarkAt(index);
    if (mark || index < held.index) {
      held.index = mark ? index : 0;
      if (!held.dir.Seek(mark ? mark->offset : 0)) {
        errno = held.dir.error();
        return Host(error, HostOp::kSearch);
      }
    }
  }
  while (held.index < index && held.dir.Next()) ++held.index;
  if (!held.dir.error() || Removed(held.dir)) return true;
  errno = held.dir.error();
  return Host(error, HostOp::kSearch);
}

// Directory order, from the place's index; the search's directory stays
// open with the entries read ahead until EndSearch.
Found LocalDrive::FindEntry(const DosPath* dir, const uint8_t pattern[11], uint8_t attributes,
                            SearchPlace* place, FoundEntry* found, DosError* error) {
  if (attributes == file_attribute::kLabel) return Found::kNo;  // a host directory has no label
  HeldSearch& held = held_[place->search % kSearches];
  if (!Reach(held, dir, place->index, error)) return Found::kError;
  DirReader& d = held.dir;
  while (const char* host = d.Next()) {
    ++held.index;
    uint8_t name[kDirNameLength];
    struct stat st;
    if (!DosNameOf(host, name) || !MatchesPattern(pattern, name)) continue;
    if (fstatat(d.fd(), host, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && (attributes & file_attribute::kDirectory)))
      continue;
    ShownName(name, found->name);
    found->attribute = AttributeOf(st);
    PackDosTime(st.st_mtime, &found->time, &found->date);
    found->size = S_ISDIR(st.st_mode) ? 0
                  : st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
    place->index = held.index;
    held.NoteMark();
    return Found::kYes;
  }
  if (d.error() && !Removed(d)) {
    *error = MapErrno(d.error(), HostOp::kSearch);
    return Found::kError;
  }
  return Found::kNo;
}

void LocalDrive::EndSearch(uint8_t search) { held_[search % kSearches].End(); }

// DOS's fields are 16 bits: clusters of 512-byte sectors, as large as
// needed (up to 64 sectors) to count the disk in 65,534; a larger disk is
// reported capped.
bool LocalDrive::FreeSpace(DiskSpace* space, DosError* error) {
  struct statvfs v;
  const int asked = root_ == AT_FDCWD ? statvfs(".", &v) : fstatvfs(root_, &v);
  if (asked != 0) return Host(error, HostOp::kSearch);
  const uint64_t total = uint64_t(v.f_blocks) * v.f_frsize;
  const uint64_t free = uint64_t(v.f_bavail) * v.f_frsize;
  uint32_t sectors = 1;
  while (sectors < 64 && total / (512ull * sectors) > 0xFFFE) sectors *= 2;
  const uint64_t cluster = 512ull * sectors;
  auto capped = [](uint64_t n) { return uint16_t(n > 0xFFFE ? 0xFFFE : n); };
  *space = {uint16_t(sectors), capped(free / cluster), 512, capped(total / cluster)};
  return true;
}

bool LocalDrive::MakeDirectory(const DosPath& path, DosError* error) {
  Parent dir(root_);
  if (!OpenParent(path, &dir, error)) return false;
  char host[kHostName];
  struct stat st;
  const int err = Lookup(dir.fd, path.file(), host, &st);
  if (err == 0) return Fail(error, kAccessDenied);
  if (err != ENOENT) {
    *error = MapErrno(err, HostOp::kOpen);
    return false;
  }
  if (mkdirat(dir.fd, path.file(), 0777) != 0)
    return errno == EEXIST ? Fail(error, kAccessDenied) : Host(error, HostOp::kCreate);
  return true;
}

bool LocalDrive::RemoveDirectory(const DosPath& path, DosError* error) {
  HostEntry e(root_);
  if (!Find(path, &e, error)) {
    if (error->code == kFileNotFound) error->code = kPathNotFound;
    return false;
  }
  if (!S_ISDIR(e.st.st_mode)) return Fail(error, kAccessDenied);
  if (unlinkat(e.dir.fd, e.host, AT_REMOVEDIR) != 0)
    return errno == ENOTEMPTY || errno == EEXIST ? Fail(error, kAccessDenied)
                                                 : Host(error, HostOp::kWrite);
  return true;
}

bool LocalDrive::IsDirectory(const DosPath& path, DosError* error) {
  Parent dir(root_);
  return OpenDirectories(path, path.count, &dir, error);
}

}  // namespace hostdos::internal
