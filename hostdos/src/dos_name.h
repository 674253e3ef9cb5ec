// DOS's 8.3 names, the one home of their rules (dos_name.cc): upper case,
// the cut to 8.3, the 11-character directory form and the FCB pattern match,
// for the services and every drive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostdos/dos_case.h"

namespace hostdos::internal {

// DOS's upper case (hostdos/dos_case.h).
using hostdos::UpperAscii;

// a and b equal without regard to (ASCII) case. Inline: the local drive's
// search runs it on every name of a directory.
inline bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
  return *a == *b;
}

// One component (len bytes at p) as DOS keeps it: the name cut to 8
// characters, the extension (after the first dot) to 3; "NAME." is "NAME".
// false for a component DOS refuses: a control character, DEL (7Fh), one of
// " * + , : ; < = > ? [ ] |, no name before the dot, a second dot. out gets
// at most 12 bytes, no NUL.
bool Cut83(const char* p, size_t len, char* out, size_t* out_len);

// The name and extension of a directory entry or an FCB: 8 + 3 characters,
// blank padded, no dot.
constexpr size_t kDirNameLength = 11;

// The directory form of a name already cut to 8.3 ("readme.txt" ->
// "README  TXT"): upper case, blank padded. false when it has no name
// before the dot.
bool DirFormOf(const char* name, uint8_t out[kDirNameLength]);

// Whether a host name can stand as a DOS name in a search: 1-8 name
// characters, optionally a dot and 1-3 extension characters, each a letter,
// a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool IsStrict83(const char* host);

// Whether the directory form `name` matches the FCB pattern (upper-cased
// here; '?' matches any character).
bool MatchesPattern(const uint8_t pattern[kDirNameLength], const uint8_t name[kDirNameLength]);

// The FCB pattern of a name with wildcards, as 4Eh takes it ("*.C" ->
// "????????C  "): upper case, blank padded, a '*' filling the rest of its
// field with '?'.
void WildcardPattern(const char* name, uint8_t out[kDirNameLength]);

// The name that a directory form shows ("README  TXT" -> "README.TXT"):
// each field up to its first blank, the dot only before an extension; a
// volume label (dot false) joins its fields without one. At most 12
// characters and a NUL.
void ShownName(const uint8_t name[kDirNameLength], char out[13], bool dot = true);

// The one spelling ("TALMIR.EXE", upper case) that a pattern without '?'
// can match ("TALMIR  EXE"); false when the pattern has a '?'.
bool OnlySpelling(const uint8_t pattern[kDirNameLength], char out[13]);

}  // namespace hostdos::internal
