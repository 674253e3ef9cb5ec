// The local drive: drive C: as the host's current directory (drive_local.cc).
#pragma once

#include <cstdint>

#include "hostdos/drive.h"

namespace hostdos::internal {

// The root is the process's current directory at each call. Names compare
// without regard to case; no name, link or component reaches outside the
// root. A FileId is the host fd of the open file.
class LocalDrive final : public Drive {
 public:
  bool Open(const DosPath& path, uint8_t access, FileId* file, DosError* error) override;
  bool Create(const DosPath& path, uint8_t attribute, FileId* file, DosError* error) override;
  bool Read(FileId file, uint8_t* buf, uint16_t len, uint16_t* got, DosError* error) override;
  bool Write(FileId file, const uint8_t* buf, uint16_t len, uint16_t* written,
             DosError* error) override;
  bool Cut(FileId file, DosError* error) override;
  bool Close(FileId file, DosError* error) override;
  Found FindFirst(const uint8_t pattern[11], uint8_t entry[32], DosError* error) override;
  bool DirectoriesExist(const DosPath& path, DosError* error) override;
};

// The starting-cluster word that the search reports for a host file: 0 for
// an empty file, else a fold of its device and inode numbers (README.md).
uint16_t StartClusterOf(uint64_t dev, uint64_t ino, uint64_t size);

// A host directory read with getdents64 into a buffer of its own: no
// allocation, one system call for each buffer of entries.
class HostDir {
 public:
  explicit HostDir(int fd) : fd_(fd) {}  // takes the fd (-1: nothing to read)
  ~HostDir();
  HostDir(const HostDir&) = delete;
  HostDir& operator=(const HostDir&) = delete;

  // The next entry's name, nullptr at the end of the directory or on an
  // error (then error() is the errno).
  const char* Next();
  int fd() const { return fd_; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  long len_ = 0, at_ = 0;
  alignas(8) char buf_[32768];
};

}  // namespace hostdos::internal
