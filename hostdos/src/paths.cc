// DOS names as the services take them: the drive prefix, separators, "."
// and "..", made into the canonical DosPath that a drive resolves.
#include "paths.h"

#include <cstring>

namespace hostdos::internal {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends one component (len bytes at p) to out, applying "." and "..".
bool AddPart(const char* p, size_t len, DosPath* out, uint16_t* error) {
  if (len == 1 && p[0] == '.') return true;
  if (len == 2 && p[0] == '.' && p[1] == '.') {
    if (out->count == 0) {  // above the root
      *error = 3;
      return false;
    }
    --out->count;
    return true;
  }
  size_t at = out->count ? out->start[out->count - 1] +
                               std::strlen(out->part(out->count - 1)) + 1
                         : 0;
  // The name was at most kMaxText bytes, so its parts and their NULs fit.
  std::memcpy(out->text + at, p, len);
  out->text[at + len] = 0;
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

bool ParseDosName(const char* name, DosPath* out, uint16_t* error) {
  out->count = 0;
  if (name[0] && name[1] == ':') {
    if (name[0] != 'C' && name[0] != 'c') {
      *error = 3;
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
    if (!AddPart(p, size_t(end - p), out, error)) return false;
    p = end;
    last_was_part = true;
  }
  if (!last_was_part || out->count == 0) {
    // "" names no file (2); "\", "SUB\" or a name that ends at the root, 3.
    *error = name[0] ? 3 : 2;
    return false;
  }
  return true;
}

}  // namespace hostdos::internal
