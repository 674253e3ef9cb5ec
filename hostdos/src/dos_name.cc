// DOS's 8.3 name rules, shared by the services' name parsing and every
// drive's lookup and search.
#include "dos_name.h"

#include <cstring>

namespace hostdos::internal {
namespace {

// Control characters, wildcards and the characters DOS keeps out of names;
// DEL (7Fh) too: fsck.fat, the referee of the FAT images, calls a short name
// with it bad (and renames the file). Every other byte from 80h up, and a
// blank inside a name, both accept.
constexpr char kDel = 0x7F;
bool Refused(char c) {
  return uint8_t(c) < 0x20 || c == kDel || std::strchr("\"*+,:;<=>?[]|", c) != nullptr;
}

bool StrictCharacter(char c) {
  static const char kAllowed[] = "!#$%&'()-@^_`{}~";
  // strchr also finds the terminator of kAllowed, so without the c != 0 test a NUL would pass.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr(kAllowed, c));
}

}  // namespace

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
    // name and ext go on counting past the cut, while n counts only what is stored:
    // "LONGFILENAME.TEXT" becomes "LONGFILE.TEX", n = 12.
    if (!dot && name++ < 8) out[n++] = c;
    if (dot && ext++ < 3) {
      // The dot waits for the first extension character, so a trailing one leaves nothing in out.
      if (ext == 1) out[n++] = '.';
      out[n++] = c;
    }
  }
  *out_len = n;
  return name > 0;
}

bool DirFormOf(const char* name, uint8_t out[kDirNameLength]) {
  std::memset(out, ' ', kDirNameLength);
  size_t at = 0;
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      at = 8;
      continue;
    }
    // The bound guards only the array: a ninth name character would land in the extension, hence
    // the cut beforehand.
    if (at < kDirNameLength) out[at++] = uint8_t(UpperAscii(*p));
  }
  return out[0] != ' ';
}

// One pass: each listed host name comes here (4Eh/4Fh, FCB searches).
bool IsStrict83(const char* host) {
  size_t base = 0, ext = 0;
  bool dot = false;
  for (const char* p = host; *p; ++p) {
    if (*p == '.') {
      if (dot) return false;  // a second dot
      dot = true;
    } else if (!StrictCharacter(*p) || (dot ? ++ext > 3 : ++base > 8)) {
      return false;
    }
  }
  return base > 0 && (!dot || ext > 0);
}

bool MatchesPattern(const uint8_t pattern[kDirNameLength], const uint8_t name[kDirNameLength]) {
  for (size_t i = 0; i < kDirNameLength; ++i) {
    if (pattern[i] == '?') continue;
    // Only the pattern is folded, so name must already be upper case.
    if (UpperAscii(pattern[i]) != name[i]) return false;
  }
  return true;
}

void WildcardPattern(const char* name, uint8_t out[kDirNameLength]) {
  std::memset(out, ' ', kDirNameLength);
  size_t at = 0, end = 8;
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      at = 8;
      end = kDirNameLength;
      continue;
    }
    if (*p == '*') {
      while (at < end) out[at++] = '?';
      continue;
    }
    if (at < end) out[at++] = UpperAscii(uint8_t(*p));
  }
}

void ShownName(const uint8_t name[kDirNameLength], char out[13], bool dot) {
  size_t n = 0;
  for (size_t i = 0; i < 8 && name[i] != ' '; ++i) out[n++] = char(name[i]);
  if (name[8] != ' ') {
    if (dot) out[n++] = '.';
    for (size_t i = 8; i < kDirNameLength && name[i] != ' '; ++i) out[n++] = char(name[i]);
  }
  out[n] = 0;
}

// A blank inside a field ends the spelling early, which only makes the
// pattern match no host name: DOS names of host files have no blanks.
bool OnlySpelling(const uint8_t pattern[kDirNameLength], char out[13]) {
  for (size_t i = 0; i < kDirNameLength; ++i)
    if (pattern[i] == '?') return false;
  ShownName(pattern, out);
  for (char* p = out; *p; ++p) *p = UpperAscii(*p);
  return true;
}

}  // namespace hostdos::internal
