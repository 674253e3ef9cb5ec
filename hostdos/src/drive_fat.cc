// The FAT drive: drive C: as the root directory of a FAT12/FAT16 image, the
// DOS services' files as entries of a FatVolume.
#include "hostdos/drive_fat.h"

#include <cstring>
#include <new>

#include "dos_name.h"
#include "fat_volume.h"

namespace hostdos {
namespace {

using internal::FatFile;
using internal::FatResult;

constexpr int kFiles = 20;  // as many as there are handles

// Returns false so that a caller can store the error and leave in one statement, as in `return
// Fail(error, kNoPath)`.
bool Fail(DosError* error, DosError e) {
  *error = e;
  return false;
}

// The DOS error of a volume result; `write`: the service was writing.
DosError ErrorOf(FatResult r, bool write) {
  namespace de = dos_error;
  namespace ce = critical_error;
  // With no default, kCorrupt and kOk drop out of the switch to the general failure below. Callers
  // test for kOk first, so in practice that is the answer for a corrupt volume. Only there does
  // `write` count: the other critical errors fix their own direction.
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

// A FileId is an index into `files`. The volume is handed the position on each read, write and
// cut, so `pos` here is the only file pointer the drive moves.
struct FatDrive::State {
  struct Open {
    bool used = false;
    FatFile file;
    uint32_t pos = 0;
  };
  internal::FatVolume volume;
  Open files[kFiles];

  // The directory that holds the path's file, and the file's entry name.
  // A directory on the way that is missing (or no directory) is path not
  // found.
  bool Resolve(const DosPath& path, uint16_t* dir, uint8_t name[internal::kDirNameLength],
               DosError* error) {
    *dir = 0;
    // For a path of three parts, A, B and F.TXT, the first two passes open A in the root (0) and B
    // in A; the third only converts F.TXT and breaks, leaving `dir` at B and `name` ready for the
    // caller.
    for (int i = 0; i < path.count; ++i) {
      if (!internal::DirFormOf(path.part(i), name)) return Fail(error, kNoPath);
      if (i == path.count - 1) break;
      FatResult r = volume.OpenDirectory(name, *dir, dir);
      // Caught before ErrorOf, which would turn it into file not found.
      if (r == FatResult::kNotFound) return Fail(error, kNoPath);
      if (r != FatResult::kOk) return Failed(error, r, false);
    }
    return true;
  }
  Open* Lookup(FileId id) {
    // The range test must come before the index, as the id comes from the caller. An id whose slot
    // is free gives nullptr too.
    return id >= 0 && id < kFiles && files[id].used ? &files[id] : nullptr;
  }
  int FreeFile() {
    // Lowest free slot first. The slot is not reserved until the caller sets `used`.
    for (int i = 0; i < kFiles; ++i)
      if (!files[i].used) return i;
    return -1;
  }
};

// Valid only between the constructor's placement new and the destructor's explicit ~State().
FatDrive::State& FatDrive::state() { return *reinterpret_cast<State*>(storage_); }

FatDrive::FatDrive() {
  static_assert(sizeof(State) <= kStateBytes, "FatDrive::kStateBytes holds the state");
  static_assert(alignof(State) <= 8, "the state's storage is 8-aligned");
  ::new (storage_) State;
}

FatDrive::~FatDrive() { state().~State(); }

// All slots are reset before the image is opened, so earlier ids stop working even when the mount
// fails.
bool FatDrive::Mount(const char* image, bool write_protect, char* why, size_t why_len) {
  for (State::Open& f : state().files) f = State::Open{};
  return state().volume.Open(image, write_protect, why, why_len);
}

bool FatDrive::Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) {
  State& s = state();
  uint8_t name[internal::kDirNameLength];
  uint16_t dir;
  if (!s.Resolve(path, &dir, name, error)) return false;
  const int id = s.FreeFile();
  if (id < 0) return Fail(error, kNoFreeFile);
  FatResult r = s.volume.OpenFile(name, access != 0, &s.files[id].file, dir);
  if (r != FatResult::kOk) return Failed(error, r, false);
  // Marked only after the volume has succeeded, so a failed open leaves the slot free for the next
  // call.
  s.files[id].used = true;
  s.files[id].pos = 0;
  *file = id;
  return true;
}

bool FatDrive::Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) {
  State& s = state();
  uint8_t name[internal::kDirNameLength];
  uint16_t dir;
  if (!s.Resolve(path, &dir, name, error)) return false;
  const int id = s.FreeFile();
  if (id < 0) return Fail(error, kNoFreeFile);
  FatResult r = s.volume.Create(name, attribute, &s.files[id].file, dir);
  if (r != FatResult::kOk) return Failed(error, r, true);
  s.files[id].used = true;
  s.files[id].pos = 0;
  *file = id;
  return true;
}

bool FatDrive::Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  uint32_t done = 0;
  FatResult r = state().volume.Read(f->file, f->pos, buf, len, &done);
  if (r != FatResult::kOk) return Failed(error, r, false);
  f->pos += done;
  *got = uint16_t(done);
  return true;
}

bool FatDrive::Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
                     DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  uint32_t done = 0;
  FatResult r = state().volume.Write(f->file, f->pos, buf, len, &done);
  // Once bytes went out, an error is a short count: the disk has changed.
  if (r != FatResult::kOk && done == 0) return Failed(error, r, true);
  // If 512 of 1024 bytes go out before a fault, the call succeeds with 512 written and the
  // position moves by 512, so the next write continues from there.
  f->pos += done;
  *written = uint16_t(done);
  return true;
}

bool FatDrive::Cut(FileId file, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  // The current position becomes the point of the cut.
  FatResult r = state().volume.Truncate(f->file, f->pos);
  if (r != FatResult::kOk) return Failed(error, r, true);
  return true;
}

bool FatDrive::Close(FileId file, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, kNoSuchFile);
  FatResult r = state().volume.CloseFile(f->file);
  *f = State::Open{};
  // The slot is already free here, so a failed close reports its error but cannot be repeated with
  // the same id.
  if (r != FatResult::kOk) return Failed(error, r, true);
  return true;
}

Found FatDrive::FindFirst(const uint8_t pattern[11], uint8_t entry[32], DosError* error) {
  uint32_t slot;
  internal::DirEntry e;
  // Directory 0 is the root, the only one searched. No match returns kNo and leaves `error`
  // untouched.
  FatResult r = state().volume.Search(pattern, 0, &slot, &e);
  if (r == FatResult::kNotFound) return Found::kNo;
  if (r != FatResult::kOk) {
    Failed(error, r, false);
    return Found::kError;
  }
  std::memcpy(entry, &e, sizeof e);
  // In a FAT directory a first byte of E5h marks a free entry, so a name that really starts with
  // it is stored with a substitute. The caller gets the real character back.
  if (entry[0] == internal::kEntryE5) entry[0] = internal::kEntryFree;
  return Found::kYes;
}

}  // namespace hostdos
