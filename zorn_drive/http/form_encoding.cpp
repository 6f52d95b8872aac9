/*
 * Percent-escapes texts for form bodies, query parts and path segments, all through one escaper
 * that differs only in how it writes a space.
 */
#include "http/form_encoding.h"

#include <algorithm>

namespace zorn::http {
namespace {

bool StaysUnescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Percent-escapes every byte but the unreserved ones; a form writes a space as "+".
std::string PercentEscape(std::string_view text, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (StaysUnescaped(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      // Writes the high nibble, then the low one, e.g. '/' (0x2F) becomes "%2F" and a space
      // outside a form becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string PathSegmentEscape(std::string_view text) {
  return PercentEscape(text, false);
}

std::string QueryEscape(std::string_view text) {
  return PercentEscape(text, true);
}

std::string EncodeForm(const FormFields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    out += QueryEscape(value);
  }
  return out;
}

FormFields SortedByKey(FormFields fields) {
  // Compares keys byte by byte with std::string's operator<, so "B" sorts before "a"; stable_sort
  // keeps repeated keys in their given order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return fields;
}

}  // namespace zorn::http
