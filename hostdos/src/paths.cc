// DOS names as the services take them: the drive prefix, separators, "."
// and "..", the 8.3 cut, refused characters and device names, made into the
// canonical DosPath that a drive resolves.
#include "paths.h"

#include <cstring>

namespace hostdos::internal {
namespace {

constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Control characters, wildcards and the characters DOS keeps out of names.
bool Refused(char c) {
  return uint8_t(c) < 0x20 || std::strchr("\"*+,:;<=>?[]|", c) != nullptr;
}

// One component as DOS keeps it: the name cut to 8 characters, the
// extension (after the first dot) to 3; "NAME." is "NAME". false for a
// component DOS refuses: a refused character, no name, a second dot.
bool Cut83(const char* p, size_t len, char* out, size_t* out_len) {
  size_t name = 0, ext = 0, n = 0;
  bool dot = false;
  for (size_t i = 0; i < len; ++i) {
    const char c = p[i];
    if (Refused(c)) return false;
    if (c == '.') {
      if (dot || name == 0) return false;
      dot = true;
      continue;
    }
    if (!dot && name++ < 8) out[n++] = c;
    if (dot && ext++ < 3) {
      if (ext == 1) out[n++] = '.';
      out[n++] = c;
    }
  }
  *out_len = n;
  return name > 0;
}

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
    while (row.name[i] && Upper(component[i]) == row.name[i]) ++i;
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
  if (name[0] && name[1] == ':') {
    if (Upper(name[0]) != 'C') {
      *error = kPathNotFound;
      return false;
    }
    name += 2;
  }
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
      *error = bad && !*end && use == NameUse::kOpen ? kFileNotFound : kPathNotFound;
      return false;
    }
    p = end;
    last_was_part = true;
  }
  if (!last_was_part || out->count == 0) {
    // "" names no file (2); "\", "SUB\" or a name that ends at the root, 3.
    *error = name[0] ? kPathNotFound : kFileNotFound;
    return false;
  }
  *device = DeviceOf(out->file());
  return true;
}

}  // namespace hostdos::internal
