// FatVolume's changes of an entry in place: attributes, delete, rename and
// move (the services 43h, 41h and 56h of the FAT drive).

#include "fat/fat_volume.h"

namespace hostdos::internal {

FatResult FatVolume::SetAttributes(uint16_t dir, uint32_t slot, uint8_t attr) {
  if (read_only_) return FatResult::kWriteProtected;
  DirEntry e;
  FatResult r = ReadEntry(dir, slot, &e);
  if (r != FatResult::kOk) return r;
  namespace fa = file_attribute;
  constexpr uint8_t kKept = fa::kDirectory | fa::kLabel;
  e.attr = uint8_t((e.attr & kKept) | (attr & fa::kSettable));
  return WriteEntry(dir, slot, e);
}

FatResult FatVolume::Delete(uint16_t dir, uint32_t slot) {
  if (read_only_) return FatResult::kWriteProtected;
  DirEntry e;
  FatResult r = ReadEntry(dir, slot, &e);
  if (r != FatResult::kOk) return r;
  const uint16_t start = LoadWord(e.cluster);
  uint32_t n;
  r = ChainLength(start, &n);  // a bad chain is refused before anything changes
  if (r != FatResult::kOk) return r;
  e.name[0] = kEntryFree;
  r = WriteEntry(dir, slot, e);
  return r == FatResult::kOk ? FreeChain(start) : r;
}

FatResult FatVolume::Move(uint16_t dir, uint32_t slot, uint16_t to_dir, const uint8_t name[11]) {
  if (read_only_) return FatResult::kWriteProtected;
  DirEntry e;
  FatResult r = ReadEntry(dir, slot, &e);
  if (r != FatResult::kOk) return r;
  DirEntry moved = e;
  PutNameInEntry(name, moved);
  if (to_dir == dir) return WriteEntry(dir, slot, moved);
  // A directory moved would keep a ".." naming its old parent.
  if (e.attr & file_attribute::kDirectory) return FatResult::kAccessDenied;
  uint32_t to_slot;
  r = FreeSlot(to_dir, &to_slot);
  if (r != FatResult::kOk) return r;
  e.name[0] = kEntryFree;
  r = WriteEntry(dir, slot, e);
  return r == FatResult::kOk ? WriteEntry(to_dir, to_slot, moved) : r;
}

}  // namespace hostdos::internal
