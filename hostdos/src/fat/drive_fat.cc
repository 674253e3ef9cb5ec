// The FAT drive: drive C: as the root directory of a FAT12/FAT16 image, the
// DOS services' files as entries of a FatVolume.
#include "hostdos/drive_fat.h"

#include <cstring>
#include <new>

#include "dos_name.h"
#include "dos_time.h"
#include "fat/fat_volume.h"

namespace hostdos {
namespace {

using internal::FatFile;
using internal::FatResult;

constexpr int kFiles = kDriveFiles;  // as many as there are handles

bool Fail(DosError* error, DosError e) {
  *error = e;
  return false;
}

// The DOS error of a volume result; `write`: the service was writing.
DosError ErrorOf(FatResult r, bool write) {
  namespace de = dos_error;
  namespace ce = critical_error;
  switch (r) {
    case FatResult::kNotFound: return DosError::Plain(de::kFileNotFound);
    case FatResult::kAccessDenied: return DosError::Plain(de::kAccessDenied);
    case FatResult::kWriteProtected: return DosError::Critical(ce::kWriteProtect, true);
    case FatResult::kReadFault: return DosError::Critical(ce::kReadFault, false);
    case FatResult::kWriteFault: return DosError::Critical(ce::kWriteFault, true);
    case FatResult::kCorrupt:
    case FatResult::kOk: break;
  }
  return DosError::Critical(ce::kGeneralFailure, write);
}

bool Failed(DosError* error, FatResult r, bool write) { return Fail(error, ErrorOf(r, write)); }

// The plain errors that the drive reports itself.
constexpr DosError kNoPath = DosError::Plain(dos_error::kPathNotFound);
constexpr DosError kNoSuchFile = DosError::Plain(dos_error::kInvalidHandle);
constexpr DosError kNoFreeFile = DosError::Plain(dos_error::kTooManyOpenFiles);

}  // namespace

struct FatDrive::State {
  // One record per open file (per directory entry), shared by every handle
  // on it: a cut, a growth or a write through one handle is what the others
  // see, and the entry is written from it. Without it two handles would
  // each keep a start cluster and a size of their own, and the one closed
  // last would name clusters that the other had freed (cross-linked files).
  struct Record {
    int users = 0;  // handles open on it; 0: free
    FatFile file;
  };
  // A handle: its position in the shared record's file.
  struct Open {
    bool used = false;
    int record = -1;
    uint32_t pos = 0;
    int holders = 1;  // handles that share this position (45h, 46h)
  };
  internal::FatVolume volume;
  Record records[kFiles];
  Open files[kFiles];

  // The directory that holds the path's file, and the file's entry name.
  // A directory on the way that is missing (or no directory) is path not
  // found.
  bool Resolve(const DosPath& path, uint16_t* dir, uint8_t name[internal::kDirNameLength],
               DosError* error) {
    *dir = 0;
    for (int i = 0; i < path.count; ++i) {
      if (!internal::DirFormOf(path.part(i), name)) return Fail(error, kNoPath);
      if (i == path.count - 1) break;
      FatResult r = volume.OpenDirectory(name, *dir, dir);
      if (r == FatResult::kNotFound) return Fail(error, kNoPath);
      if (r != FatResult::kOk) return Failed(error, r, false);
    }
    return true;
  }
  Open* Lookup(FileId id) {
    return id >= 0 && id < kFiles && files[id].used ? &files[id] : nullptr;
  }
  FatFile& FileOf(const Open& f) { return records[f.record].file; }
  // The record open on the entry at (dir, slot), or nullptr.
  Record* RecordAt(uint16_t dir, uint32_t slot) {
    for (Record& r : records)
      if (r.users > 0 && r.file.dir == dir && r.file.slot == slot) return &r;
    return nullptr;
  }
  // A handle on `file`: the record already open on its entry, or a new
  // one. *id -1: every handle is taken (with kFiles of each, never both).
  void Attach(const FatFile& file, FileId* id) {
    *id = -1;
    int h = 0;
    while (h < kFiles && files[h].used) ++h;
    if (h == kFiles) return;
    Record* rec = RecordAt(file.dir, file.slot);
    for (int i = 0; !rec && i < kFiles; ++i)
      if (records[i].users == 0) {
        rec = &records[i];
        rec->file = file;
      }
    ++rec->users;
    files[h] = Open{true, int(rec - records), 0, 1};
    *id = h;
  }
  bool HandleFree() {
    for (const Open& f : files)
      if (!f.used) return true;
    return false;
  }
};

FatDrive::State& FatDrive::state() { return *reinterpret_cast<State*>(storage_); }

FatDrive::FatDrive() {
  static_assert(sizeof(State) <= kStateBytes, "FatDrive::kStateBytes holds the state");
  static_assert(alignof(State) <= 8, "the state's storage is 8-aligned");
  ::new (storage_) State;
}

FatDrive::~FatDrive() { state().~State(); }

bool FatDrive::Mount(const char* image, bool write_protect, char* why, size_t why_len) {
  for (State::Open& f : state().files) f = State::Open{};
  for (State::Record& r : state().records) r = State::Record{};
  return state().volume.Open(image, write_protect, why, why_len);
}

bool FatDrive::Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) {
  State& s = state();
  uint8_t name[internal::kDirNameLength];
  uint16_t dir;
  if (!s.Resolve(path, &dir, name, error)) return false;
  if (!s.HandleFree()) return Fail(error, kNoFreeFile);
  FatFile opened;
  FatResult r = s.volume.OpenFile(name, access != 0, &opened, dir);
  if (r != FatResult::kOk) return Failed(error, r, false);
  s.Attach(opened, file);
  return true;
}

// An existing file is emptied: when handles have it open, through their
// record (its chain, which may have grown since the entry was written), so
// that they see the empty file and no cluster of it is left behind.
bool FatDrive::Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) {
  State& s = state();
  uint8_t name[internal::kDirNameLength];
  uint16_t dir;
  if (!s.Resolve(path, &dir, name, error)) return false;
  if (!s.HandleFree()) return Fail(error, kNoFreeFile);
  uint32_t slot;
  internal::DirEntry old;
  State::Record* open = nullptr;
  if (s.volume.Lookup(name, &slot, &old, dir) == FatResult::kOk &&
      !(old.attr & (file_attribute::kReadOnly | file_attribute::kDirectory)))
    open = s.RecordAt(dir, slot);
  FatResult r = open ? s.volume.Truncate(open->file, 0) : FatResult::kOk;
  FatFile made;
  if (r == FatResult::kOk) r = s.volume.Create(name, attribute, &made, dir);
  if (r != FatResult::kOk) return Failed(error, r, true);
  if (open) open->file = made;
  s.Attach(made, file);
  return true;
}

bool FatDrive::Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  uint32_t done = 0;
  FatResult r = state().volume.Read(state().FileOf(*f), f->pos, buf, len, &done);
  if (r != FatResult::kOk) return Failed(error, r, false);
  f->pos += done;
  *got = uint16_t(done);
  return true;
}

// A position past the end is reached by zeros first, as DOS extends a
// file, but only when the disk holds them and the `more` bytes to follow:
// else nothing changes (*fits false: a full disk). false only when nothing
// could be written (then *error).
bool FatDrive::FillTo(internal::FatFile& file, uint32_t pos, uint32_t more, bool* fits,
                      DosError* error) {
  uint64_t end = uint64_t(pos) + more;
  if (end > kLastDosPosition) end = kLastDosPosition;
  FatResult r = state().volume.CanHold(file, end, fits);
  if (r != FatResult::kOk) return Failed(error, r, true);
  static const uint8_t kZeros[32768] = {};
  bool first = true;
  while (*fits && file.size < pos) {
    const uint32_t n = pos - file.size < sizeof kZeros ? pos - file.size : sizeof kZeros;
    uint32_t done = 0;
    r = state().volume.Write(file, file.size, kZeros, n, &done);
    if (r != FatResult::kOk && done == 0 && first) return Failed(error, r, true);
    if (r != FatResult::kOk || done < n) return true;
    first = false;
  }
  return true;
}

bool FatDrive::Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
                     DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  FatFile& shared = state().FileOf(*f);
  // A position past the end (a seek there, or another handle's cut).
  bool fits = true;
  if (f->pos > shared.size && !FillTo(shared, f->pos, len, &fits, error)) return false;
  if (f->pos > shared.size) {  // the disk cannot hold the zeros and the bytes
    *written = 0;
    return true;
  }
  uint32_t done = 0;
  FatResult r = state().volume.Write(shared, f->pos, buf, len, &done);
  // Once bytes went out, an error is a short count: the disk has changed.
  if (r != FatResult::kOk && done == 0) return Failed(error, r, true);
  f->pos += done;
  *written = uint16_t(done);
  return true;
}

// The file ends at the position: past the end, it grows to it (zeros) when
// the disk holds that, and is left as it is when not (a full disk).
bool FatDrive::Cut(FileId file, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  FatFile& shared = state().FileOf(*f);
  bool fits;
  if (f->pos > shared.size) return FillTo(shared, f->pos, 0, &fits, error);
  FatResult r = state().volume.Truncate(shared, f->pos);
  if (r != FatResult::kOk) return Failed(error, r, true);
  return true;
}

// The entry is written from the shared record when the file was written
// (through any handle since the entry was last written); the record goes
// with its last handle.
bool FatDrive::Close(FileId file, DosError* error) {
  State& s = state();
  State::Open* f = s.Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  if (--f->holders > 0) return true;  // a duplicate is still open on it
  State::Record& rec = s.records[f->record];
  *f = State::Open{};
  FatResult r = s.volume.CloseFile(rec.file);
  if (--rec.users == 0) rec = State::Record{};
  if (r != FatResult::kOk) return Failed(error, r, true);
  return true;
}

bool FatDrive::DirectoriesExist(const DosPath& path, DosError* error) {
  uint8_t name[internal::kDirNameLength];
  uint16_t dir;
  return state().Resolve(path, &dir, name, error);
}

Found FatDrive::FindFirst(const DosPath* dir, const uint8_t pattern[11], uint8_t entry[32],
                          DosError* error) {
  uint16_t at = 0;
  if (dir && dir->count > 0 && !IsDirectoryAt(*dir, &at, error)) return Found::kError;
  uint32_t slot;
  internal::DirEntry e;
  FatResult r = state().volume.Search(pattern, 0, &slot, &e, at);
  if (r == FatResult::kNotFound) return Found::kNo;
  if (r != FatResult::kOk) {
    Failed(error, r, false);
    return Found::kError;
  }
  std::memcpy(entry, &e, sizeof e);
  internal::NameOfEntry(e, entry + dir_entry::kName);
  return Found::kYes;
}

// The services beyond open, read, write and close. A file that a handle
// has open is not deleted, renamed or moved (access denied): its record
// would name an entry that is gone.

bool FatDrive::Seek(FileId file, uint8_t origin, int32_t offset, uint32_t* pos,
                    DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  const uint32_t base = origin == 0 ? 0 : origin == 1 ? f->pos : state().FileOf(*f).size;
  f->pos = base + uint32_t(offset);  // 32 bits, as DOS keeps it
  *pos = f->pos;
  return true;
}

bool FatDrive::Duplicate(FileId file, FileId* copy, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  ++f->holders;  // the same position, as DOS's duplicate shares it
  *copy = file;
  return true;
}

bool FatDrive::FileTime(FileId file, uint16_t* time, uint16_t* date, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  const FatFile& shared = state().FileOf(*f);
  if (shared.changed) {  // what close will write
    internal::PackDosTime(shared.written_at, time, date);
    return true;
  }
  internal::DirEntry e;
  FatResult r = state().volume.EntryAt(shared.dir, shared.slot, &e);
  if (r != FatResult::kOk) return Failed(error, r, false);
  *time = LoadWord(e.time);
  *date = LoadWord(e.date);
  return true;
}

// Written into the entry at close, with the file's size and chain.
bool FatDrive::SetFileTime(FileId file, uint16_t time, uint16_t date, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  if (state().volume.write_protected())
    return Fail(error, DosError::Critical(critical_error::kWriteProtect, true));
  FatFile& shared = state().FileOf(*f);
  shared.written_at = internal::UnpackDosTime(time, date);
  shared.changed = true;
  return true;
}

// The entry the path names: its directory, slot and contents.
bool FatDrive::PathEntry(const DosPath& path, uint16_t* dir, uint32_t* slot, internal::DirEntry* e,
                     DosError* error) {
  uint8_t name[internal::kDirNameLength];
  if (!state().Resolve(path, dir, name, error)) return false;
  FatResult r = state().volume.Lookup(name, slot, e, *dir);
  return r == FatResult::kOk || Failed(error, r, false);
}

bool FatDrive::Delete(const DosPath& path, DosError* error) {
  uint16_t dir;
  uint32_t slot;
  internal::DirEntry e;
  if (!PathEntry(path, &dir, &slot, &e, error)) return false;
  if (e.attr & (file_attribute::kDirectory | file_attribute::kReadOnly) ||
      state().RecordAt(dir, slot))
    return Fail(error, DosError::Plain(dos_error::kAccessDenied));
  FatResult r = state().volume.Delete(dir, slot);
  return r == FatResult::kOk || Failed(error, r, true);
}

bool FatDrive::GetAttributes(const DosPath& path, uint8_t* attr, DosError* error) {
  uint16_t dir;
  uint32_t slot;
  internal::DirEntry e;
  if (!PathEntry(path, &dir, &slot, &e, error)) return false;
  State::Record* open = state().RecordAt(dir, slot);
  *attr = open && open->file.changed ? uint8_t(open->file.attr | file_attribute::kArchive) : e.attr;
  return true;
}

bool FatDrive::SetAttributes(const DosPath& path, uint8_t attr, DosError* error) {
  uint16_t dir;
  uint32_t slot;
  internal::DirEntry e;
  if (!PathEntry(path, &dir, &slot, &e, error)) return false;
  FatResult r = state().volume.SetAttributes(dir, slot, attr);
  if (r != FatResult::kOk) return Failed(error, r, true);
  if (State::Record* open = state().RecordAt(dir, slot))  // close writes the record's
    open->file.attr = uint8_t((open->file.attr & file_attribute::kDirectory) | (attr & file_attribute::kSettable));
  return true;
}

bool FatDrive::Rename(const DosPath& from, const DosPath& to, DosError* error) {
  uint16_t dir, to_dir;
  uint32_t slot, other;
  internal::DirEntry e, there;
  if (!PathEntry(from, &dir, &slot, &e, error)) return false;
  uint8_t name[internal::kDirNameLength];
  if (!state().Resolve(to, &to_dir, name, error)) return false;
  FatResult r = state().volume.Lookup(name, &other, &there, to_dir);
  const bool itself = r == FatResult::kOk && to_dir == dir && other == slot;
  if ((r == FatResult::kOk && !itself) || state().RecordAt(dir, slot) ||
      (e.attr & file_attribute::kReadOnly && !(e.attr & file_attribute::kDirectory)))
    return Fail(error, DosError::Plain(dos_error::kAccessDenied));
  if (r != FatResult::kOk && r != FatResult::kNotFound) return Failed(error, r, false);
  r = state().volume.Move(dir, slot, to_dir, name);
  return r == FatResult::kOk || Failed(error, r, true);
}

bool FatDrive::CreateNew(const DosPath& path, uint8_t attribute, FileId* file,
                         DosError* error) {
  uint16_t dir;
  uint32_t slot;
  internal::DirEntry e;
  if (PathEntry(path, &dir, &slot, &e, error))
    return Fail(error, DosError::Plain(dos_error::kFileExists));
  if (error->critical || error->code != dos_error::kFileNotFound) return false;
  return Create(path, attribute, file, error);
}

// The entries of the directory in order from slot *index; the end mark
// ends the walk. Long-name slots and deleted entries are passed over; the
// label is found only when asked for alone, "." and ".." as directories.
Found FatDrive::FindEntry(const DosPath* dir, const uint8_t pattern[11], uint8_t attributes,
                          SearchPlace* place, FoundEntry* found, DosError* error) {
  namespace fa = file_attribute;
  uint16_t at = 0;
  if (dir && dir->count > 0 && !IsDirectoryAt(*dir, &at, error)) return Found::kError;
  const bool label_only = attributes == fa::kLabel;
  // No directory has more slots (the DTA's position may be anything).
  for (uint32_t i = place->index; i < 65536; ++i) {
    internal::DirEntry e;
    FatResult r = state().volume.EntryAt(at, i, &e);
    if (r == FatResult::kNotFound) return Found::kNo;
    if (r != FatResult::kOk) {
      Failed(error, r, false);
      return Found::kError;
    }
    if (e.name[0] == internal::kEntryEnd) return Found::kNo;
    if (e.name[0] == internal::kEntryFree || e.attr == fa::kLongName) continue;
    if (label_only != bool(e.attr & fa::kLabel)) continue;
    if (!label_only && (e.attr & ~attributes & (fa::kHidden | fa::kSystem | fa::kDirectory)))
      continue;
    uint8_t name[internal::kDirNameLength];
    internal::NameOfEntry(e, name);
    if (!internal::MatchesPattern(pattern, name)) continue;
    internal::ShownName(name, found->name, !label_only);
    found->attribute = e.attr;
    found->time = LoadWord(e.time);
    found->date = LoadWord(e.date);
    found->size = LoadDword(e.size);
    place->index = i + 1;
    return Found::kYes;
  }
  return Found::kNo;
}

// The DTA's index is the whole place of a search here: nothing is kept.
void FatDrive::EndSearch(uint8_t) {}

bool FatDrive::FreeSpace(DiskSpace* space, DosError*) {
  const internal::FatVolume& v = state().volume;
  *space = {uint16_t(v.cluster_bytes() / v.sector_bytes()), uint16_t(v.FreeClusters()),
            uint16_t(v.sector_bytes()), uint16_t(v.cluster_count())};
  return true;
}

// No directory is made or removed on the image (see the README).
bool FatDrive::MakeDirectory(const DosPath&, DosError* error) {
  return Fail(error, DosError::Plain(dos_error::kAccessDenied));
}

bool FatDrive::RemoveDirectory(const DosPath&, DosError* error) {
  return Fail(error, DosError::Plain(dos_error::kAccessDenied));
}

bool FatDrive::IsDirectory(const DosPath& path, DosError* error) {
  uint16_t dir;
  return IsDirectoryAt(path, &dir, error);
}

// Every component a directory: the first cluster of the last one.
bool FatDrive::IsDirectoryAt(const DosPath& path, uint16_t* dir, DosError* error) {
  *dir = 0;
  for (int i = 0; i < path.count; ++i) {
    uint8_t name[internal::kDirNameLength];
    if (!internal::DirFormOf(path.part(i), name)) return Fail(error, kNoPath);
    FatResult r = state().volume.OpenDirectory(name, *dir, dir);
    if (r == FatResult::kNotFound) return Fail(error, kNoPath);
    if (r != FatResult::kOk) return Failed(error, r, false);
  }
  return true;
}

}  // namespace hostdos
