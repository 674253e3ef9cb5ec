// A FAT12 or FAT16 disk image as drive C: (src/fat/drive_fat.cc; what it
// supports is in hostdos/README.md, "The FAT drive").
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos {
namespace internal {
struct FatFile;
struct DirEntry;
}  // namespace internal

// The image's root directory is the current directory of C:. Files are
// read and written as DOS does: data and FAT written through at each
// service, the directory entry brought up to date at close. Every handle
// on one file shares one open-file record (start cluster, size, chain,
// where the entry is); a handle keeps only its position.
class FatDrive final : public Drive {
 public:
  FatDrive();
  ~FatDrive();
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;

  // Opens the image (a plain volume, or an MBR with one FAT partition). The
  // disk is write-protected when asked or when the image has no write
  // permission. false: not a FAT12/FAT16 volume (or not to be opened), with
  // one line in `why` naming what is wrong; the image is left as it was.
  bool Mount(const char* image, bool write_protect, char* why, size_t why_len);

  bool Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) override;
  bool Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) override;
  bool Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) override;
  bool Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
             DosError* error) override;
  bool Cut(FileId file, DosError* error) override;
  bool Close(FileId file, DosError* error) override;
  bool DatesAtClose() const override { return true; }
  Found FindFirst(const DosPath* dir, const uint8_t pattern[11], uint8_t entry[32],
                  DosError* error) override;
  bool DirectoriesExist(const DosPath& path, DosError* error) override;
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
  struct State;
  bool FillTo(internal::FatFile& file, uint32_t pos, uint32_t more, bool* fits,
              DosError* error);
  bool PathEntry(const DosPath& path, uint16_t* dir, uint32_t* slot, internal::DirEntry* entry,
             DosError* error);
  bool IsDirectoryAt(const DosPath& path, uint16_t* dir, DosError* error);
  static constexpr size_t kStateBytes = 144 * 1024;  // the FAT itself is in here
  State& state();
  // No allocation: the state lives inside the drive (drive_fat.cc checks the size).
  alignas(8) unsigned char storage_[kStateBytes];
};

}  // namespace hostdos
