// Comparisons of protocol names: HTTP header names, JSON keys. Only ASCII letters are folded,
// whatever the process's locale: these names are ASCII by their protocols, and a locale must
// not make two different names equal.
#pragma once

#include <string_view>

namespace zorn {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace zorn
