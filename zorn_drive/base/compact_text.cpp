/*
 * Assign stores a text inline (up to 15 bytes) or in one heap block of its exact length, building
 * the new contents before releasing the old, so a source inside the old storage stays readable;
 * the printers write the text either raw or quoted.
 */
#include "base/compact_text.h"

#include <ostream>
#include <stdexcept>

namespace zorn {

void CompactText::Assign(std::string_view text) {
  const size_t n = text.size();
  if (n <= kInlineCapacity) {
    // Copied out first: `text` may lie in the block released below, or in these bytes.
    char fresh[sizeof bytes_] = {};
    std::memcpy(fresh, text.data(), n);
    fresh[kTagByte] = static_cast<char>(n);
    Release();
    std::memcpy(bytes_, fresh, sizeof bytes_);
    return;
  }
  // Seven size bytes hold at most 2^56 - 1; n = 2^56 shifts down to 1 and is refused.
  if (static_cast<uint64_t>(n) >> (8 * kSizeBytes))
    throw std::length_error("CompactText: text too long");
  if (IsHeap() && HeapSize() == n) {  // same length: the block is reused (memmove: may overlap)
    std::memmove(HeapPointer(), text.data(), n);
    return;
  }
  char* block = new char[n];
  std::memcpy(block, text.data(), n);
  Release();
  std::memcpy(bytes_, &block, sizeof block);
  uint64_t size = n;
  // Little-endian: n = 300 stores 0x2C in byte 8 and 0x01 in byte 9.
  for (int i = 0; i < kSizeBytes; ++i, size >>= 8) bytes_[8 + i] = static_cast<char>(size & 0xff);
  bytes_[kTagByte] = static_cast<char>(kHeapTag);
}

std::ostream& operator<<(std::ostream& os, const CompactText& text) {
  return os << text.view();
}

void PrintTo(const CompactText& text, std::ostream* os) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *os << '"';
  for (const char c : text.view()) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      *os << '\\' << c;
    else if (u >= 0x20 && u < 0x7f)
      *os << c;
    else
      *os << "\\x" << kHex[u >> 4] << kHex[u & 0xf];
  }
  *os << '"';
}

}  // namespace zorn
