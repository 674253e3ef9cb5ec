// The directory services: free space (36h), make, remove and change the
// directory (39h, 3Ah, 3Bh), the current directory (47h) and the search by
// handle (4Eh, 4Fh); and the one place where a name becomes a path on its
// drive, from that drive's current directory.
#include <cstddef>
#include <cstring>

#include "dos_name.h"
#include "services/program_files.h"
#include "services/services.h"

namespace hostdos::internal {
namespace {

// The DTA as 4Eh leaves it for the program and for 4Fh.
struct FindDta {
  uint8_t drive;           // 3 = C: (1 = A:), and the mark of a search of ours
  uint8_t pattern[11];     // blank padded, upper case, '?' any character
  uint8_t attributes;      // asked for
  uint8_t index[4];        // the directory position to go on from
  uint8_t slot;            // SearchSlot of the directory
  uint8_t serial[3];       // the slot's serial when 4Eh took it
  uint8_t found_attribute;
  uint8_t time[2];
  uint8_t date[2];
  uint8_t size[4];
  char name[13];           // NAME.EXT, ASCIZ
};
static_assert(offsetof(FindDta, found_attribute) == 0x15);
static_assert(offsetof(FindDta, time) == 0x16);
static_assert(offsetof(FindDta, date) == 0x18);
static_assert(offsetof(FindDta, size) == 0x1A);
static_assert(offsetof(FindDta, name) == 0x1E);
static_assert(sizeof(FindDta) == 0x2B);

// 47h's buffer, the NUL included: 3Bh goes no deeper than its text fits.
constexpr size_t kCurrentDirectoryBytes = 64;

// A directory as text, "SUB\DIR" ("" for the root), with its NUL in room
// bytes; false when it does not fit.
bool DirectoryText(const DosPath& dir, char* out, size_t room) {
  size_t n = 0;
  out[0] = 0;
  for (int i = 0; i < dir.count; ++i) {
    const char* part = dir.part(i);
    const size_t len = std::strlen(part);
    if (n + (i ? 1 : 0) + len + 1 > room) return false;
    if (i) out[n++] = '\\';
    std::memcpy(out + n, part, len + 1);
    n += len;
  }
  return true;
}

// name without its drive letter, made absolute from its drive's current
// directory when it is relative; *drive is the drive, the letter's or else
// the current one. false when the letter names no drive, or the name is
// too long.
bool Absolute(DosState& s, const char* name, uint8_t* drive, char out[DosPath::kMaxText + 1]) {
  const int letter = DriveInName(name);
  const int number = letter < 0 ? s.current_drive : letter;
  if (!DriveAt(s, number)) return false;
  *drive = uint8_t(number);
  const char* rest = letter < 0 ? name : name + 2;
  const DosPath& current = s.drives[number].cwd;
  if (IsSeparator(rest[0]) || current.count == 0) {
    std::strcpy(out, rest);
    return true;
  }
  char cwd[DosPath::kMaxText + 1];
  if (!DirectoryText(current, cwd, sizeof cwd)) return false;
  const size_t n = std::strlen(cwd);
  if (n + 2 + std::strlen(rest) > DosPath::kMaxText) return false;
  out[0] = '\\';
  std::memcpy(out + 1, cwd, n);
  out[n + 1] = '\\';
  std::strcpy(out + n + 2, rest);
  return true;
}

// A directory named by text (relative to its drive's current one; "", "\"
// and "D:" too): its drive and its path, count 0 for the root.
bool DirectoryPath(DosState& s, const char* text, uint8_t* drive, DosPath* dir,
                   uint16_t* error) {
  // "text\X" parsed and X dropped: "." and ".." are applied by the one
  // parser, and a name that ends at the root is the root.
  char joined[DosPath::kMaxText + 1];
  const size_t len = std::strlen(text);
  if (len + 2 > DosPath::kMaxText) return *error = dos_error::kPathNotFound, false;
  std::memcpy(joined, text, len);
  size_t n = len;
  if (n > 0 && !IsSeparator(joined[n - 1]) && !IsDriveAlone(joined, n)) joined[n++] = '\\';
  joined[n++] = 'X';
  joined[n] = 0;
  char absolute[DosPath::kMaxText + 1];
  DeviceName device;
  if (!Absolute(s, joined, drive, absolute) ||
      !ParseDosName(absolute, NameUse::kCreate, dir, &device, error)) {
    *error = dos_error::kPathNotFound;
    return false;
  }
  --dir->count;
  return true;
}

bool SamePath(const DosPath& a, const DosPath& b) {
  if (a.count != b.count) return false;
  for (int i = 0; i < a.count; ++i) {
    if (!EqualNoCase(a.part(i), b.part(i))) return false;
  }
  return true;
}

Outcome FreeSpace(DosState& s, Regs& r) {
  DiskSpace d{};
  DosError e;
  DriveSpan span;
  const int n = DriveOfCount(s, uint8_t(r.dx));
  if (n < 0 || !UseDrive(s, uint8_t(n)).FreeSpace(&d, &e)) {
    r.ax = 0xFFFF;  // an invalid drive (or one that cannot say)
    return Outcome::kDone;
  }
  r.ax = d.sectors_per_cluster;
  r.bx = d.free_clusters;
  r.cx = d.bytes_per_sector;
  r.dx = d.total_clusters;
  return Outcome::kDone;
}

// 39h, 3Ah, 3Bh: the directory DS:DX names.
enum class DirectoryAct : uint8_t { kMake, kRemove, kChange };
Outcome ChangeDirectories(DosState& s, Regs& r, Memory& m, DirectoryAct act) {
  char name[DosPath::kMaxText + 1];
  if (!ReadAsciz(m, r.ds, r.dx, name) || !name[0]) return Refused(r, dos_error::kPathNotFound);
  uint8_t n;
  DosPath dir;
  uint16_t error;
  if (!DirectoryPath(s, name, &n, &dir, &error)) return Refused(r, error);
  DosError e;
  DriveSpan span;
  Drive& drive = UseDrive(s, n);
  if (act == DirectoryAct::kChange) {  // that drive's; the current drive stays
    char text[kCurrentDirectoryBytes];
    if (!DirectoryText(dir, text, sizeof text)) return Refused(r, dos_error::kPathNotFound);
    if (dir.count > 0 && !drive.IsDirectory(dir, &e)) return Failure(s, r, e);
    s.drives[n].cwd = dir;
    return Done(r);
  }
  if (dir.count == 0)  // the root: never made, never removed
    return Refused(r, act == DirectoryAct::kRemove ? dos_error::kCurrentDirectory
                                                   : dos_error::kAccessDenied);
  if (act == DirectoryAct::kRemove && SamePath(dir, s.drives[n].cwd))
    return Refused(r, dos_error::kCurrentDirectory);
  if (IsWriteProtected(s, n)) return WriteProtected(s, r.ah());
  const bool ok = act == DirectoryAct::kMake ? drive.MakeDirectory(dir, &e)
                                             : drive.RemoveDirectory(dir, &e);
  return ok ? Done(r) : Failure(s, r, e);
}

Outcome CurrentDirectory(DosState& s, Regs& r, Memory& m) {
  const int n = DriveOfCount(s, uint8_t(r.dx));
  if (n < 0) return Refused(r, dos_error::kInvalidDrive);
  uint8_t* out = m.At(r.ds, r.si, kCurrentDirectoryBytes);
  if (!out) return Refused(r, dos_error::kInvalidFunction);
  char text[kCurrentDirectoryBytes];  // never cut: 3Bh kept it to this
  if (!DirectoryText(s.drives[n].cwd, text, sizeof text))
    return Refused(r, dos_error::kPathNotFound);
  for (char* p = text; *p; ++p) *p = UpperAscii(*p);
  std::memcpy(out, text, std::strlen(text) + 1);
  r.ax = 0x0100;  // as DOS leaves it
  return Done(r);
}

uint32_t SerialOf(const FindDta& dta) {
  return dta.serial[0] | uint32_t(dta.serial[1]) << 8 | uint32_t(dta.serial[2]) << 16;
}

// The slot for a search of `wanted`'s directory: the one that already
// searches it, else the one used longest ago, under a new serial.
uint8_t SlotFor(DosState& s, const SearchSlot& wanted) {
  ServiceState& more = s.more;
  int pick = 0;
  for (int i = 0; i < kSearchSlots; ++i) {
    const SearchSlot& slot = more.searches[i];
    if (slot.serial != 0 && slot.drive == wanted.drive && slot.root == wanted.root &&
        (slot.root || SamePath(slot.dir, wanted.dir)))
      return uint8_t(i);
    if (slot.used < more.searches[pick].used) pick = i;
  }
  more.search_serial = more.search_serial + 1 < kSearchSerials ? more.search_serial + 1 : 1;
  DriveSpan span;
  // What the old directory's drive held for it.
  s.drives[more.searches[pick].drive].drive->EndSearch(uint8_t(pick));
  more.searches[pick] = wanted;
  more.searches[pick].serial = more.search_serial;
  return uint8_t(pick);
}

// Fills the DTA with the next entry from the search it holds (its slot
// checked by the caller).
Outcome FindNextIn(DosState& s, Regs& r, FindDta* dta, bool first) {
  SearchSlot& slot = s.more.searches[dta->slot];
  slot.used = ++s.more.search_clock;
  const uint32_t index = LoadWord(dta->index) | uint32_t(LoadWord(dta->index + 2)) << 16;
  SearchPlace place{index, dta->slot};
  FoundEntry f;
  DosError e;
  DriveSpan span;
  Found got = UseDrive(s, slot.drive).FindEntry(slot.root ? nullptr : &slot.dir, dta->pattern,
                                                dta->attributes, &place, &f, &e);
  if (got == Found::kError) return Failure(s, r, e);
  if (got == Found::kNo) {  // a name without wildcards is not found, a pattern has no more
    const bool wildcards = std::memchr(dta->pattern, '?', sizeof dta->pattern) != nullptr;
    return Refused(r, first && !wildcards ? dos_error::kFileNotFound : dos_error::kNoMoreFiles);
  }
  StoreWord(dta->index, uint16_t(place.index));
  StoreWord(dta->index + 2, uint16_t(place.index >> 16));
  dta->found_attribute = f.attribute;
  StoreWord(dta->time, f.time);
  StoreWord(dta->date, f.date);
  StoreWord(dta->size, uint16_t(f.size));
  StoreWord(dta->size + 2, uint16_t(f.size >> 16));
  std::memcpy(dta->name, f.name, sizeof dta->name);
  r.ax = 0;
  return Done(r);
}

Outcome FindFirst(DosState& s, Regs& r, Memory& m) {
  char name[DosPath::kMaxText + 1];
  if (!ReadAsciz(m, r.ds, r.dx, name)) return Refused(r, dos_error::kPathNotFound);
  // The directory part (up to the last separator) and the pattern.
  char* cut = name;
  for (char* p = name; *p; ++p)
    if (IsSeparator(*p) || *p == ':') cut = p + 1;
  char pattern_text[DosPath::kMaxText + 1];
  std::strcpy(pattern_text, cut);
  *cut = 0;
  if (!pattern_text[0]) return Refused(r, dos_error::kNoMoreFiles);
  SearchSlot slot;
  uint16_t error;
  if (!DirectoryPath(s, name, &slot.drive, &slot.dir, &error)) return Refused(r, error);
  slot.root = slot.dir.count == 0;
  auto* dta = reinterpret_cast<FindDta*>(m.At(s.dta_seg, s.dta_off, sizeof(FindDta)));
  if (!dta) return Refused(r, dos_error::kInvalidFunction);
  const uint8_t n = SlotFor(s, slot);
  FindDta d{};
  d.drive = CountOfDrive(slot.drive);
  WildcardPattern(pattern_text, d.pattern);
  d.attributes = uint8_t(r.cx);
  d.slot = n;
  const uint32_t serial = s.more.searches[n].serial;
  d.serial[0] = uint8_t(serial);
  d.serial[1] = uint8_t(serial >> 8);
  d.serial[2] = uint8_t(serial >> 16);
  std::memcpy(dta, &d, sizeof d);
  return FindNextIn(s, r, dta, true);
}

Outcome FindNext(DosState& s, Regs& r, Memory& m) {
  auto* dta = reinterpret_cast<FindDta*>(m.At(s.dta_seg, s.dta_off, sizeof(FindDta)));
  // Not a search of ours, or one whose directory's slot has gone to another.
  if (!dta || dta->slot >= kSearchSlots ||
      dta->drive != CountOfDrive(s.more.searches[dta->slot].drive) ||
      SerialOf(*dta) != s.more.searches[dta->slot].serial)
    return Refused(r, dos_error::kNoMoreFiles);
  return FindNextIn(s, r, dta, false);
}

}  // namespace

bool NameOnDrive(DosState& s, Memory& m, uint16_t seg, uint16_t off, NameUse use,
                 uint8_t* drive, DosPath* path, DeviceName* device, uint16_t* error) {
  char name[DosPath::kMaxText + 1];
  *error = dos_error::kPathNotFound;
  return ReadAsciz(m, seg, off, name) && TextOnDrive(s, name, use, drive, path, device, error);
}

bool TextOnDrive(DosState& s, const char* name, NameUse use, uint8_t* drive, DosPath* path,
                 DeviceName* device, uint16_t* error) {
  char absolute[DosPath::kMaxText + 1];
  *error = dos_error::kPathNotFound;
  if (std::strlen(name) > DosPath::kMaxText || !Absolute(s, name, drive, absolute)) return false;
  s.call_drive = *drive;
  return ParseDosName(absolute, use, path, device, error);
}

void EndAllSearches(DosState& s) {
  DriveSpan span;
  for (int i = 0; i < kSearchSlots; ++i)
    s.drives[s.more.searches[i].drive].drive->EndSearch(uint8_t(i));
}

Outcome DiskFreeSpace(DosState& s, Regs& r, Memory&) { return FreeSpace(s, r); }

Outcome MakeDirectory(DosState& s, Regs& r, Memory& m) {
  return ChangeDirectories(s, r, m, DirectoryAct::kMake);
}

Outcome RemoveDirectory(DosState& s, Regs& r, Memory& m) {
  return ChangeDirectories(s, r, m, DirectoryAct::kRemove);
}

Outcome ChangeDirectory(DosState& s, Regs& r, Memory& m) {
  return ChangeDirectories(s, r, m, DirectoryAct::kChange);
}

Outcome GetCurrentDirectory(DosState& s, Regs& r, Memory& m) { return CurrentDirectory(s, r, m); }

Outcome FindFirstFile(DosState& s, Regs& r, Memory& m) { return FindFirst(s, r, m); }

Outcome FindNextFile(DosState& s, Regs& r, Memory& m) { return FindNext(s, r, m); }

}  // namespace hostdos::internal
