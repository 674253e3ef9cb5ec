// DOS's upper case, the one home of the rule, for hostdos's names and for
// every caller that spells a name or a variable as DOS does.
#pragma once

#include <cstdint>

namespace hostdos {

// DOS folds a-z only; every other byte is its own upper case.
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr uint8_t UpperAscii(uint8_t c) { return uint8_t(UpperAscii(char(c))); }
// A whole name or variable in DOS's upper case: any sequence of chars (a
// caller's std::string), byte by byte as above.
template <typename Text>
Text UpperText(Text text) {
  for (auto& c : text) c = UpperAscii(c);
  return text;
}

}  // namespace hostdos
