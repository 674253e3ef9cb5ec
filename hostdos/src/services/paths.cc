// DOS names as the services take them: the drive prefix, separators, "."
// and "..", and device names, each component cut to 8.3 (dos_name.cc), made
// into the canonical DosPath that a drive resolves.
#include "services/paths.h"

#include <cstring>

#include "dos_name.h"

namespace hostdos::internal {
namespace {

struct DeviceRow {
  const char* name;
  DeviceName device;
};
constexpr DeviceRow kDevices[] = {
    {"NUL", DeviceName::kNul},      {"CON", DeviceName::kCon},
    {"AUX", DeviceName::kNowhere},  {"PRN", DeviceName::kNowhere},
    {"COM1", DeviceName::kNowhere}, {"COM2", DeviceName::kNowhere},
    {"COM3", DeviceName::kNowhere}, {"COM4", DeviceName::kNowhere},
    {"LPT1", DeviceName::kNowhere}, {"LPT2", DeviceName::kNowhere},
    {"LPT3", DeviceName::kNowhere},
};

// The device a file component names: its name part, any extension.
DeviceName DeviceOf(const char* component) {
  for (const DeviceRow& row : kDevices) {
    size_t i = 0;
    while (row.name[i] && UpperAscii(component[i]) == row.name[i]) ++i;
    if (!row.name[i] && (component[i] == 0 || component[i] == '.')) return row.device;
  }
  return DeviceName::kNone;
}

// Appends one component (len bytes at p) to out, applying "." and "..".
// false: above the root, or a component DOS refuses (*bad set).
bool AddPart(const char* p, size_t len, DosPath* out, bool* bad) {
  if (len == 1 && p[0] == '.') return true;
  if (len == 2 && p[0] == '.' && p[1] == '.') {
    if (out->count == 0) return false;  // above the root
    --out->count;
    return true;
  }
  size_t at = out->count ? out->start[out->count - 1] +
                               std::strlen(out->part(out->count - 1)) + 1
                         : 0;
  // The name was at most kMaxText bytes and a cut is never longer, so its
  // parts and their NULs fit.
  size_t n;
  if (!Cut83(p, len, out->text + at, &n)) {
    *bad = true;
    return false;
  }
  out->text[at + n] = 0;
  out->start[out->count++] = uint8_t(at);
  return true;
}

}  // namespace

bool ReadAsciz(Memory& m, uint16_t seg, uint16_t off, char out[DosPath::kMaxText + 1]) {
  for (size_t i = 0; i <= DosPath::kMaxText; ++i) {
    const uint8_t* p = m.At(seg, uint16_t(off + i), 1);
    if (!p) return false;
    out[i] = char(*p);
    if (*p == 0) return true;
  }
  return false;
}

bool ParseDosName(const char* name, NameUse use, DosPath* out, DeviceName* device,
                  uint16_t* error) {
  out->count = 0;
  *device = DeviceName::kNone;
  const char* p = name;
  bool last_was_part = false;
  while (*p) {
    if (IsSeparator(*p)) {
      ++p;
      last_was_part = false;
      continue;
    }
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    bool bad = false;
    if (!AddPart(p, size_t(end - p), out, &bad)) {
      // A file name DOS refuses is not found on open; anything else is a path
      // that cannot be there.
      *error = bad && !*end && use == NameUse::kOpen ? dos_error::kFileNotFound
                                                     : dos_error::kPathNotFound;
      return false;
    }
    p = end;
    last_was_part = true;
  }
  if (!last_was_part || out->count == 0) {
    // "" names no file (2); "\", "SUB\" or a name that ends at the root, 3.
    *error = name[0] ? dos_error::kPathNotFound : dos_error::kFileNotFound;
    return false;
  }
  *device = DeviceOf(out->file());
  return true;
}

}  // namespace hostdos::internal

namespace hostdos {

int DriveInName(const char* name) {
  if (!name[0] || name[1] != ':') return -1;
  const char letter = UpperAscii(name[0]);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : kNotADrive;
}

bool PathOnDrive(const char* name, uint8_t* drive, DosPath* path, uint8_t* error) {
  uint16_t code = dos_error::kFileNotFound;
  internal::DeviceName device;
  const int letter = DriveInName(name);
  if (letter < 0 || letter == kNotADrive || std::strlen(name) > DosPath::kMaxText ||
      !internal::ParseDosName(name + 2, internal::NameUse::kOpen, path, &device, &code)) {
    *error = uint8_t(code);
    return false;
  }
  if (device != internal::DeviceName::kNone) {
    *error = dos_error::kAccessDenied;  // a device, no file of the disk
    return false;
  }
  *drive = uint8_t(letter);
  return true;
}

}  // namespace hostdos
