// A text field for records held by the thousand (one per track): 16 bytes where a
// std::string takes 32. Texts of up to 15 bytes live inside the object; a longer text takes
// one heap block of exactly its length, its length being kept in the object, so the block
// carries no header and no spare capacity. The bytes are opaque: any byte, NUL included, is
// kept as given.
//
// Layout of the 16 bytes (the last one says which form is in use):
//   inline: bytes [0, size) hold the text, byte 15 holds the size (0..15);
//   heap:   bytes 0..7 the block's address, bytes 8..14 the size (little-endian, 56 bits),
//           byte 15 kHeapTag.
// A record's text changes rarely and whole, so there is no in-place growth: every
// assignment of a different length makes a new block.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zorn {

class alignas(8) CompactText {
 public:
  static constexpr size_t kInlineCapacity = 15;

  CompactText() noexcept { SetEmpty(); }
  explicit CompactText(std::string_view text) {
    SetEmpty();
    Assign(text);
  }
  // Implicit from std::string and C strings, as std::string is from C strings: a map keyed
  // by CompactText is then indexed (operator[], at, erase) with them as with std::string.
  CompactText(const std::string& text) : CompactText(std::string_view(text)) {}
  CompactText(const char* text) : CompactText(std::string_view(text)) {}

  CompactText(const CompactText& other) : CompactText(other.view()) {}
  CompactText(CompactText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.SetEmpty();
  }
  ~CompactText() { Release(); }

  CompactText& operator=(const CompactText& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  CompactText& operator=(CompactText&& other) noexcept {
    if (this != &other) {
      Release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.SetEmpty();
    }
    return *this;
  }
  CompactText& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  CompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
  CompactText& operator=(const char* text) { return *this = std::string_view(text); }

  // Replaces the text; `text` may point into this object's own bytes.
  void Assign(std::string_view text);
  void clear() noexcept {
    Release();
    SetEmpty();
  }

  bool empty() const noexcept { return size() == 0; }
  size_t size() const noexcept {
    return IsHeap() ? HeapSize() : static_cast<unsigned char>(bytes_[kTagByte]);
  }
  const char* data() const noexcept { return IsHeap() ? HeapPointer() : bytes_; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const CompactText& a, const CompactText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const CompactText& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const CompactText& a, const std::string& b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const CompactText& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const CompactText& a, const CompactText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const CompactText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const CompactText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const CompactText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }

 private:
  static constexpr size_t kTagByte = 15;
  static constexpr unsigned char kHeapTag = 0x80;
  static constexpr int kSizeBytes = 7;  // bytes 8..14 of the heap form

  bool IsHeap() const noexcept { return static_cast<unsigned char>(bytes_[kTagByte]) == kHeapTag; }
  char* HeapPointer() const noexcept {
    char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  size_t HeapSize() const noexcept {
    uint64_t n = 0;
    for (int i = kSizeBytes - 1; i >= 0; --i)
      n = (n << 8) | static_cast<unsigned char>(bytes_[8 + i]);
    return static_cast<size_t>(n);
  }
  void SetEmpty() noexcept { std::memset(bytes_, 0, sizeof bytes_); }
  void Release() noexcept {
    if (IsHeap()) delete[] HeapPointer();
  }

  char bytes_[16];
};

static_assert(sizeof(CompactText) == 16);

// The bytes as they are, as for a std::string.
std::ostream& operator<<(std::ostream& os, const CompactText& text);

// For test failures: the text quoted, with bytes outside printable ASCII escaped.
void PrintTo(const CompactText& text, std::ostream* os);

}  // namespace zorn
