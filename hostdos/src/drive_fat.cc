// The FAT drive: drive C: as the root directory of a FAT12/FAT16 image, the
// DOS services' files as entries of a FatVolume.
#include "hostdos/drive_fat.h"

#include <cstring>
#include <new>

#include "fat_volume.h"

namespace hostdos {
namespace {

using internal::FatFile;
using internal::FatResult;

constexpr int kFiles = 20;  // as many as there are handles

// DOS errors the drive reports itself.
constexpr uint8_t kFileNotFound = 2;
constexpr uint8_t kPathNotFound = 3;
constexpr uint8_t kAccessDenied = 5;
constexpr uint8_t kInvalidHandle = 6;
// Critical-error codes.
constexpr uint8_t kWriteProtect = 0x00;
constexpr uint8_t kWriteFault = 0x0A;
constexpr uint8_t kReadFault = 0x0B;
constexpr uint8_t kGeneralFailure = 0x0C;

bool Fail(DosError* error, bool critical, uint8_t code, bool write) {
  *error = {critical, code, write};
  return false;
}

// The DOS error of a volume result; `write`: the service was writing.
bool Failed(DosError* error, FatResult r, bool write) {
  switch (r) {
    case FatResult::kNotFound: return Fail(error, false, kFileNotFound, false);
    case FatResult::kAccessDenied: return Fail(error, false, kAccessDenied, false);
    case FatResult::kWriteProtected: return Fail(error, true, kWriteProtect, true);
    case FatResult::kReadFault: return Fail(error, true, kReadFault, false);
    case FatResult::kWriteFault: return Fail(error, true, kWriteFault, true);
    case FatResult::kCorrupt:
    case FatResult::kOk: break;
  }
  return Fail(error, true, kGeneralFailure, write);
}

// The 11 characters of a directory entry for a path component, which the
// services have cut to 8.3 and checked: upper case, blank padded.
bool EntryName(const char* part, uint8_t name[11]) {
  std::memset(name, ' ', 11);
  int at = 0;
  for (const char* p = part; *p; ++p) {
    char c = *p;
    if (c == '.') {
      at = 8;
      continue;
    }
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (at < 11) name[at++] = uint8_t(c);
  }
  return name[0] != ' ';
}

}  // namespace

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
  bool Resolve(const DosPath& path, uint16_t* dir, uint8_t name[11], DosError* error) {
    *dir = 0;
    for (int i = 0; i < path.count; ++i) {
      if (!EntryName(path.part(i), name)) return Fail(error, false, kPathNotFound, false);
      if (i == path.count - 1) break;
      FatResult r = volume.OpenDirectory(name, *dir, dir);
      if (r == FatResult::kNotFound) return Fail(error, false, kPathNotFound, false);
      if (r != FatResult::kOk) return Failed(error, r, false);
    }
    return true;
  }
  Open* Lookup(FileId id) {
    return id >= 0 && id < kFiles && files[id].used ? &files[id] : nullptr;
  }
  int FreeFile() {
    for (int i = 0; i < kFiles; ++i)
      if (!files[i].used) return i;
    return -1;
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
  return state().volume.Open(image, write_protect, why, why_len);
}

bool FatDrive::Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) {
  State& s = state();
  uint8_t name[11];
  uint16_t dir;
  if (!s.Resolve(path, &dir, name, error)) return false;
  const int id = s.FreeFile();
  if (id < 0) return Fail(error, false, 4, false);  // too many open files
  FatResult r = s.volume.OpenFile(name, access != 0, &s.files[id].file, dir);
  if (r != FatResult::kOk) return Failed(error, r, false);
  s.files[id].used = true;
  s.files[id].pos = 0;
  *file = id;
  return true;
}

bool FatDrive::Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) {
  State& s = state();
  uint8_t name[11];
  uint16_t dir;
  if (!s.Resolve(path, &dir, name, error)) return false;
  const int id = s.FreeFile();
  if (id < 0) return Fail(error, false, 4, false);
  FatResult r = s.volume.Create(name, attribute, &s.files[id].file, dir);
  if (r != FatResult::kOk) return Failed(error, r, true);
  s.files[id].used = true;
  s.files[id].pos = 0;
  *file = id;
  return true;
}

bool FatDrive::Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, false, kInvalidHandle, false);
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
  if (!f) return Fail(error, false, kInvalidHandle, false);
  uint32_t done = 0;
  FatResult r = state().volume.Write(f->file, f->pos, buf, len, &done);
  // Once bytes went out, an error is a short count: the disk has changed.
  if (r != FatResult::kOk && done == 0) return Failed(error, r, true);
  f->pos += done;
  *written = uint16_t(done);
  return true;
}

bool FatDrive::Cut(FileId file, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, false, kInvalidHandle, false);
  FatResult r = state().volume.Truncate(f->file, f->pos);
  if (r != FatResult::kOk) return Failed(error, r, true);
  return true;
}

bool FatDrive::Close(FileId file, DosError* error) {
  State::Open* f = state().Lookup(file);
  if (!f) return Fail(error, false, kInvalidHandle, false);
  FatResult r = state().volume.CloseFile(f->file);
  *f = State::Open{};
  if (r != FatResult::kOk) return Failed(error, r, true);
  return true;
}

Found FatDrive::FindFirst(const uint8_t pattern[11], uint8_t entry[32], DosError* error) {
  uint32_t slot;
  internal::DirEntry e;
  FatResult r = state().volume.Search(pattern, 0, &slot, &e);
  if (r == FatResult::kNotFound) return Found::kNo;
  if (r != FatResult::kOk) {
    Failed(error, r, false);
    return Found::kError;
  }
  std::memcpy(entry, &e, sizeof e);
  if (entry[0] == internal::kEntryE5) entry[0] = internal::kEntryFree;
  return Found::kYes;
}

}  // namespace hostdos
