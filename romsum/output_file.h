// The output file: open, write and close over DOS's handle services, with
// the digits kept back until the close, which hands them to DOS in one
// write. The same on every platform; only the INT 21h call differs.
#pragma once

#include "romsum/platform.h"

namespace romsum_file {

// What the one write at the close hands to DOS. The bytes are not copied:
// the caller's text stays in its static buffer, unchanged, until then.
inline const char* waiting;
inline uint16_t waiting_count;

}  // namespace romsum_file

inline bool OpenOutputFile(const char* name, FileHandle* file) {
  romsum_file::waiting_count = 0;
  uint16_t ax = 0x3D01;  // open, write only, compatibility sharing
  bool opened = IssueInt21(ax, 0, 0, name);
  if (!opened) {
    if (ax != 2) return false;  // anything but "file not found"
    ax = 0x3C00;                // create, attribute 00h (normal)
    if (!IssueInt21(ax, 0, 0x00, name)) return false;
  }
  *file = ax;
  if (!opened) return true;
  // A write of 0 bytes at position 0: the file ends there. When it fails the
  // run ends, and DOS releases the handle with the process.
  uint16_t cut = 0x4000;
  return IssueInt21(cut, *file, 0, name);
}

// Takes all n bytes; they wait for the close.
inline uint16_t WriteOutput(FileHandle, const char* bytes, uint16_t n) {
  romsum_file::waiting = bytes;
  romsum_file::waiting_count = n;
  return n;
}

inline bool CloseOutput(FileHandle file) {
  using namespace romsum_file;
  bool written = true;
  if (waiting_count != 0) {
    uint16_t ax = 0x4000;  // one write of all that waits
    written = IssueInt21(ax, file, waiting_count, waiting) && ax == waiting_count;
    waiting_count = 0;
  }
  uint16_t ax = 0x3E00;  // close, also after a failed write
  bool closed = IssueInt21(ax, file, 0, nullptr);
  return closed & written;
}
