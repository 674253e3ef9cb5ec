// DOS's upper case, the one home of the rule, for hostdos's names and for
// every caller that spells a name or a variable as DOS does.
#pragma once

#include <cstdint>

namespace hostdos {

// DOS folds a-z only; every other byte is its own upper case.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr uint8_t UpperAscii(uint8_t c) { return uint8_t(UpperAscii(char(c))); }

}  // namespace hostdos
