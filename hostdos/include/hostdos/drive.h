// The drive under DOS's file services: what a kind of disk (the host's
// current directory, a FAT image) supplies to the one implementation of the
// handle services and the FCB search. See hostdos/README.md, "Drives".
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/dos_error.h"

namespace hostdos {

// A file's name on the drive, as the services hand it over: the components
// below the drive's root with "." and ".." already applied (none reaches
// above the root), no drive letter, no separators, each component a valid
// DOS name cut to 8.3 as the program spelled it (case kept: the drive
// compares without regard to case). Device names never get here.
struct DosPath {
  static constexpr int kMaxText = 128;  // as the longest ASCIZ name
  static constexpr int kMaxParts = kMaxText / 2;

  char text[kMaxText + 1];   // the components, each ended by a NUL
  uint8_t start[kMaxParts];  // where component i begins in text
  uint8_t count;             // at least 1; the last one names the file

  const char* part(int i) const { return text + start[i]; }
  const char* file() const { return part(count - 1); }
};

// DOS's drive letters, A: to Z:, by number (0 = A:) as INT 24h's AL, 0Eh's
// DL and 19h's AL count them.
constexpr int kDriveLetters = 26;
// What DriveInName answers for a name whose colon follows no letter ("1:X"):
// a drive that is never there.
constexpr int kNotADrive = kDriveLetters;

// The drive a name begins with (a letter and a colon first: "D:\NAME.EXE",
// "d:sub\name.exe"): its number (0 = A:), kNotADrive for another character
// before the colon, -1 for a name with no drive ("SUB\NAME.EXE"). The one
// home of a drive's letter in a name.
int DriveInName(const char* name);

// A name with a drive letter ("C:\NAME.EXE"), as a program's 3Dh would
// name the file on that drive: "." and "..", the 8.3 cut, DOS's refused
// characters; *drive its number. false (*error a DOS error code) when it has
// no drive letter, is no name, or names a device (access denied).
bool PathOnDrive(const char* name, uint8_t* drive, DosPath* path, uint8_t* error);

// The drive's own number for a file it opened (the local drive: the host fd).
using FileId = int;

// The files a drive has open at once at most: one for each of a program's
// handles (DOS's job file table), as a duplicate (45h, 46h) shares its
// file.
constexpr int kDriveFiles = 20;

// DOS keeps a file's position and size in 32 bits: no file is longer than
// this, no position lies beyond it, and a write stops short of it.
constexpr uint32_t kLastDosPosition = 0xFFFFFFFFu;

enum class Found : uint8_t { kYes, kNo, kError };

// An entry that the 4Eh/4Fh search found.
struct FoundEntry {
  char name[13];  // NAME.EXT, upper case, ASCIZ
  uint8_t attribute;
  uint16_t time, date;  // DOS's packed forms
  uint32_t size;
};

// The 4Eh/4Fh searches the services keep at once: one for each directory
// being searched (searches of one directory share it).
constexpr int kSearches = 8;

// Where a 4Eh/4Fh search goes on: the position in the directory's order
// (the entries passed), and which of the services' searches it is (below
// kSearches), under which a drive may keep what it read between calls
// (the local drive: the directory open, its entries read ahead).
struct SearchPlace {
  uint32_t index;
  uint8_t search;
};

// 36h: the drive's geometry and what is free, in DOS's 16-bit fields.
struct DiskSpace {
  uint16_t sectors_per_cluster, free_clusters, bytes_per_sector, total_clusters;
};

// One drive; every function is the drive's own (none has a default that a
// drive could inherit wrongly). The services check handles, access modes,
// write protection (Config::write_protect), devices and names; a drive
// answers only for its files. Every operation returns false (or Found::kError) with *error set
// when it failed; a critical error is reported before the operation has
// changed anything on the disk.
class Drive {
 public:
  // 3Dh: an existing regular file; access 0 read, 1 write, 2 both. A
  // directory, a read-only file opened for writing, or anything that is not
  // a plain file is access denied (5); a missing file 2, a missing
  // directory on the way 3.
  virtual bool Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) = 0;

  // 3Ch: the file made, or the existing one emptied, open for both.
  // Attribute bit 0 makes a new file read-only (the handle still writes).
  // A read-only or non-file existing entry is access denied (5).
  virtual bool Create(const DosPath& path, uint8_t attribute, FileId* file,
                      DosError* error) = 0;

  // 3Fh: at most len bytes from the file's position; *got = 0 at its end.
  virtual bool Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got,
                    DosError* error) = 0;

  // 40h with len > 0: a full disk is a short count (true, *written < len),
  // never an error. An error after some bytes went out is a short count too.
  virtual bool Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
                     DosError* error) = 0;

  // 40h with len = 0: the file ends at its position.
  virtual bool Cut(FileId file, DosError* error) = 0;

  // 3Eh (and the end of the program): the file is gone from the drive's
  // table whatever happens; an error is reported plainly.
  virtual bool Close(FileId file, DosError* error) = 0;
  // Whether a close may date an entry in the host's local time (a file
  // written is stamped at its close): such a drive needs the time zone
  // read before a signal handler closes the program's files.
  virtual bool DatesAtClose() const = 0;

  // 11h: the first entry of directory `dir` (nullptr: the root; the
  // services pass the current directory), in directory order, that a
  // normal FCB search finds (normal, read-only and archive files) and whose
  // 11-character blank-padded name matches `pattern` (upper case, '?' any
  // character): its 32-byte directory entry. kNo when there is none.
  virtual Found FindFirst(const DosPath* dir, const uint8_t pattern[11], uint8_t entry[32],
                          DosError* error) = 0;

  // Whether every component of path before the last names a directory:
  // asked for a device name (SUB\NUL), which DOS opens only in a directory
  // that is there. Otherwise path not found (3).
  virtual bool DirectoriesExist(const DosPath& path, DosError* error) = 0;

  // A drive that cannot do one of the following answers access denied
  // (5); hostdos/README.md says which.
  //
  // 42h: the position set to origin (0 start, 1 current, 2 end) + offset;
  // *pos is the new position, taken modulo 2^32 as DOS keeps it (a move
  // before the start gives a position near 4 GiB; reading there finds the
  // end of the file). Past the end is allowed. A file longer than
  // kLastDosPosition (a host file) ends there for DOS: its end is that
  // position, no read goes past it and a write there is a full disk.
  virtual bool Seek(FileId file, uint8_t origin, int32_t offset, uint32_t* pos,
                    DosError* error) = 0;
  // 45h: a FileId for the same open file, sharing its position (a drive
  // may give the same FileId again, one more holder of it: each FileId
  // given is closed once).
  virtual bool Duplicate(FileId file, FileId* copy, DosError* error) = 0;
  // 57h: the time and date of the last write.
  virtual bool FileTime(FileId file, uint16_t* time, uint16_t* date, DosError* error) = 0;
  virtual bool SetFileTime(FileId file, uint16_t time, uint16_t date, DosError* error) = 0;
  // 41h: a file (not a directory; read-only: access denied).
  virtual bool Delete(const DosPath& path, DosError* error) = 0;
  // 43h: the attribute byte of a file or directory.
  virtual bool GetAttributes(const DosPath& path, uint8_t* attr, DosError* error) = 0;
  virtual bool SetAttributes(const DosPath& path, uint8_t attr, DosError* error) = 0;
  // 56h: within the drive; an existing target is access denied.
  virtual bool Rename(const DosPath& from, const DosPath& to, DosError* error) = 0;
  // 5Bh: as Create, but an existing entry is error 50h (file exists).
  virtual bool CreateNew(const DosPath& path, uint8_t attribute, FileId* file,
                         DosError* error) = 0;
  // 4Eh/4Fh: the first entry of directory `dir` (nullptr: the root) from
  // the place on whose name matches `pattern` (as for FindFirst) and whose
  // attributes are asked for (normal, read-only and archive files always;
  // hidden, system, directory when `attributes` has them; the label alone
  // when it is 08h). The place is left just past the entry.
  virtual Found FindEntry(const DosPath* dir, const uint8_t pattern[11], uint8_t attributes,
                          SearchPlace* place, FoundEntry* found, DosError* error) = 0;
  // The search `search` is over (its slot goes to another directory, the
  // program ends): whatever the drive kept for it is let go, and its next
  // FindEntry starts afresh.
  virtual void EndSearch(uint8_t search) = 0;
  // 36h.
  virtual bool FreeSpace(DiskSpace* space, DosError* error) = 0;
  // 39h, 3Ah; 3Bh asks IsDirectory (of every component of path).
  virtual bool MakeDirectory(const DosPath& path, DosError* error) = 0;
  virtual bool RemoveDirectory(const DosPath& path, DosError* error) = 0;
  virtual bool IsDirectory(const DosPath& path, DosError* error) = 0;

 protected:
  // A drive lives where its owner put it; nobody deletes one through Drive*.
  ~Drive() = default;
};

// Offsets in the 32-byte directory entry that FindFirst fills.
namespace dir_entry {
constexpr size_t kName = 0;       // 8 + 3 characters, blank padded
constexpr size_t kAttribute = 11;
constexpr size_t kTime = 22;
constexpr size_t kDate = 24;
constexpr size_t kStartCluster = 26;
constexpr size_t kSize = 28;
constexpr size_t kLength = 32;
}  // namespace dir_entry

// The attribute byte of a directory entry (3Ch's CX).
namespace file_attribute {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kLongName = 0x0F;  // all of read-only, hidden, system, label: a long-name slot
// What 43h may set: never a label or the directory bit.
constexpr uint8_t kSettable = kReadOnly | kHidden | kSystem | kArchive;
}  // namespace file_attribute

}  // namespace hostdos
