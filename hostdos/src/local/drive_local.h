// The local drive: a host directory as a DOS drive, drive C: (drive_local.cc).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos::internal {

// A host directory read with getdents64 into a buffer that its owner
// gives: no allocation, one system call for each buffer of entries. It
// closes the fd it holds.
class DirReader {
 public:
  DirReader(int fd, char* buf, long size) : fd_(fd), buf_(buf), size_(size) {}
  ~DirReader() { Take(-1); }
  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;

  // The next entry's name, nullptr at the end of the directory or on an
  // error (then error() is the errno).
  const char* Next();
  int fd() const { return fd_; }
  int error() const { return error_; }
  // Closes the fd it had and reads `fd` (-1: nothing) from its start.
  void Take(int fd);
  // Where the directory goes on after the entry Next gave last (lseek).
  int64_t offset() const { return offset_; }
  // Reads the directory on from `offset` (0: from its start again, what
  // was made or removed since seen); false (error() set) when the host
  // cannot.
  bool Seek(int64_t offset);

 private:
  int fd_;
  int error_ = 0;
  long len_ = 0, at_ = 0;
  int64_t offset_ = 0;
  char* buf_;
  long size_;
};

// A directory read once through, with its buffer on the reader's stack.
class HostDir : public DirReader {
 public:
  explicit HostDir(int fd) : DirReader(fd, storage_, sizeof storage_) {}  // takes the fd

 private:
  alignas(8) char storage_[32768];
};

// A 4Eh/4Fh search of the local drive between its calls: its directory
// kept open, the entries read ahead and how many it has passed, so that a
// whole listing reads the directory once. Each holds one host fd (never a
// handle of the program's) from its first FindEntry to its EndSearch.
// Where its last finds left the directory are marked, so that a DTA other
// than the last one used (a second search of the directory, or a 4Eh of
// one name in it between a listing's 4Fh calls) goes on from its own place
// with one lseek instead of reading the directory from its start.
struct HeldSearch {
  static constexpr long kBytes = 8192;  // getdents64's buffer: about 250 short names
  static constexpr int kMarks = 4;
  struct Mark {
    uint32_t index;  // 0: none
    int64_t offset;
  };
  DirReader dir{-1, buf, kBytes};
  uint32_t index = 0;  // the entries passed since the directory's start
  Mark marks[kMarks] = {};
  uint8_t next_mark = 0;
  alignas(8) char buf[kBytes];

  void NoteMark() {
    marks[next_mark] = {index, dir.offset()};
    next_mark = uint8_t((next_mark + 1) % kMarks);
  }
  const Mark* MarkAt(uint32_t at) const {
    for (const Mark& m : marks)
      if (at != 0 && m.index == at) return &m;
    return nullptr;
  }
  void End() {
    dir.Take(-1);
    for (Mark& m : marks) m = {};
  }
};

// A file the local drive has open: its host fd, how many handles hold it
// (a duplicate, 45h or 46h, is its FileId once more, as DOS's copy shares
// the position) and where it is. The drive opens each file itself, never
// for appending and close-on-exec, and hostdos never forks, so no other
// process shares that open file and only the drive's own calls move it:
// `at` is always the host's position, and 3Fh and 40h know how far DOS's
// edge is without asking (one system call each). Another process or
// another handle opening the same file has an open file of its own.
struct OpenFile {
  int fd = -1;  // -1: free
  int holders = 0;
  uint32_t at = 0;  // never past kLastDosPosition
};

// The root is a host directory: the process's current directory at each
// call (AT_FDCWD) for the drive made with no root, else the directory
// given, opened once when the drive is made (an fd of the drive's own,
// above the standard ones) and reached through that fd alone. Every name
// is looked up from the root; names compare without regard to case; no
// name, link or component reaches outside the root. A FileId is the host
// fd of the open file.
class LocalDrive final : public Drive {
 public:
  LocalDrive() = default;
  // A directory that cannot be opened leaves the drive with no root:
  // RootError() says why, and every call fails (invalid handle).
  explicit LocalDrive(const char* root);
  ~LocalDrive();
  LocalDrive(const LocalDrive&) = delete;
  LocalDrive& operator=(const LocalDrive&) = delete;
  int RootError() const { return root_error_; }

  bool Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) override;
  bool Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) override;
  bool Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) override;
  bool Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
             DosError* error) override;
  bool Cut(FileId file, DosError* error) override;
  bool Close(FileId file, DosError* error) override;
  // A close is close(2): the host dates the file.
  bool DatesAtClose() const override { return false; }
  Found FindFirst(const DosPath* dir, const uint8_t pattern[11], uint8_t entry[32],
                  DosError* error) override;  // drive_local_fcb_search.cc
  bool DirectoriesExist(const DosPath& path, DosError* error) override;
  // drive_local_entries.cc
  bool Seek(FileId file, uint8_t origin, int32_t offset, uint32_t* pos,
            DosError* error) override;
  bool Duplicate(FileId file, FileId* copy, DosError* error) override;
  bool FileTime(FileId file, uint16_t* time, uint16_t* date, DosError* error) override;
  bool SetFileTime(FileId file, uint16_t time, uint16_t date, DosError* error) override;
  bool Delete(const DosPath& path, DosError* error) override;
  bool GetAttributes(const DosPath& path, uint8_t* attr, DosError* error) override;
  bool SetAttributes(const DosPath& path, uint8_t attr, DosError* error) override;
  bool Rename(const DosPath& from, const DosPath& to, DosError* error) override;
  bool CreateNew(const DosPath& path, uint8_t attribute, FileId* file,
                 DosError* error) override;
  Found FindEntry(const DosPath* dir, const uint8_t pattern[11], uint8_t attributes,
                  SearchPlace* place, FoundEntry* found, DosError* error) override;
  void EndSearch(uint8_t search) override;
  bool FreeSpace(DiskSpace* space, DosError* error) override;
  bool MakeDirectory(const DosPath& path, DosError* error) override;
  bool RemoveDirectory(const DosPath& path, DosError* error) override;
  bool IsDirectory(const DosPath& path, DosError* error) override;

 private:
  bool Restart(HeldSearch& held, const DosPath* dir, DosError* error);
  bool Reach(HeldSearch& held, const DosPath* dir, uint32_t index, DosError* error);
  // The open file of a FileId, nullptr (*error: invalid handle) for none.
  OpenFile* FileOf(FileId file, DosError* error);
  // fd kept as a new open file at position 0; closed when none is free.
  bool Keep(int fd, FileId* file, DosError* error);
  OpenFile files_[kDriveFiles];  // first: near the state every call reads
  int root_ = AT_FDCWD;  // or an fd of the drive's own; -1: none could be opened
  int root_error_ = 0;
  HeldSearch held_[kSearches];  // by SearchPlace::search
};

// Finds `component` in the directory dir: the exact name if there is one,
// else the first entry (in directory order) equal to it without regard to
// case. Returns 0 (found: *host, *st of the entry itself), ENOENT, or
// another errno.
constexpr size_t kHostName = 256;  // NAME_MAX and its NUL
int Lookup(int dir, const char* component, char host[kHostName], struct stat* st);

// A directory of the drive opened for the lookups below it: the drive's
// root (AT_FDCWD or the drive's fd, never closed here), else an fd of its
// own.
struct Parent {
  int fd;
  const int root;
  explicit Parent(int root_fd) : fd(root_fd), root(root_fd) {}
  Parent(const Parent&) = delete;
  Parent& operator=(const Parent&) = delete;
  ~Parent();
};
// The directory that holds path's last component, from parent's (the
// root); a directory on the way that is missing, no directory or a link is
// path not found (3).
bool OpenParent(const DosPath& path, Parent* parent, DosError* error);
// The directory of path's first `count` components.
bool OpenDirectories(const DosPath& path, int count, Parent* parent, DosError* error);

// A host file that no one may write (no w bit in its mode) is read-only
// to DOS: the one home of that rule on this drive.
inline bool ReadOnlyByMode(const struct stat& st) { return (st.st_mode & 0222) == 0; }
// The attribute byte of a host entry: a directory, or a file (archive, and
// read-only by its mode).
inline uint8_t AttributeOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return file_attribute::kDirectory;
  return uint8_t(file_attribute::kArchive | (ReadOnlyByMode(st) ? file_attribute::kReadOnly : 0));
}

// drive_local_fcb_search.cc: the directory form of a host name that is a
// valid DOS 8.3 name; false for any other name.
bool DosNameOf(const char* host, uint8_t out[11]);

// The starting-cluster word that the search reports for a host file: 0 for
// an empty file, else a fold of its device and inode numbers (README.md).
uint16_t StartClusterOf(uint64_t dev, uint64_t ino, uint64_t size);

}  // namespace hostdos::internal
