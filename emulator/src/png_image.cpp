/*
 * Builds small PNG files by hand, with no image library. GradientPng fills raw RGB rows,
 * StoredZlib wraps them in an uncompressed zlib stream, and Chunk frames each of the IHDR, IDAT
 * and IEND chunks with a big-endian length and a CRC. SeedOf turns a text into the 64-bit seed
 * whose low six bytes give the gradient's two colours.
 */
#include "png_image.h"

#include <algorithm>
#include <array>
#include <vector>

namespace emu {

namespace {

// Table-driven CRC-32 as PNG requires, over the bytes from `from` to the end of `data`; the table
// is built once, on the first call.
std::uint32_t Crc32(const std::string& data, std::size_t from) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < data.size(); ++i)
    c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBe32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// The CRC covers type and payload but not the length, so start is taken after the length is
// written; Crc32 reads to the end of png, so nothing may be appended before it runs.
void Chunk(std::string& png, const char* type, const std::string& payload) {
  PutBe32(png, static_cast<std::uint32_t>(payload.size()));
  const std::size_t start = png.size();
  png.append(type, 4);
  png += payload;
  PutBe32(png, Crc32(png, start));
}

// A zlib stream of stored (uncompressed) deflate blocks: valid for every
// decoder and small enough for pictures of this size.
std::string StoredZlib(const std::string& raw) {
  std::string out("\x78\x01", 2);
  std::size_t pos = 0;
  // A do-while, so empty input still yields one final stored block of length 0. Each block is a
  // final flag, then the length and its ones' complement, both little-endian, then up to 65535
  // bytes: 70000 bytes give blocks of 65535 and 4465, and only the second is flagged last.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  // The Adler-32 of the uncompressed bytes, big-endian, ends the zlib stream.
  std::uint32_t a = 1, b = 0;  // Adler-32
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(out, (b << 16) | a);
  return out;
}

}  // namespace

// Each byte is xored in and the result multiplied, so the same text always gives the same seed.
std::uint64_t SeedOf(const std::string& text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string GradientPng(std::uint64_t seed, int size) {
  // Seed bytes 0 to 2 give the start colour and bytes 3 to 5 the end colour.
  const int r0 = seed & 0xFF, g0 = (seed >> 8) & 0xFF, b0 = (seed >> 16) & 0xFF;
  const int r1 = (seed >> 24) & 0xFF, g1 = (seed >> 32) & 0xFF, b1 = (seed >> 40) & 0xFF;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(size) * (size * 3 + 1));
  for (int y = 0; y < size; ++y) {
    // Each row is a filter-type byte and then three bytes per pixel, which is the amount that
    // reserve set aside.
    raw.push_back(0);  // filter: none
    for (int x = 0; x < size; ++x) {
      // t runs from 0 at the top-left corner to 255 at the bottom-right. For size 64 the divisor
      // is 126, so x+y=63 gives t=127, about halfway. Each channel moves from the start colour
      // toward the end colour in proportion and stays within 0..255.
      const int t = (x + y) * 255 / std::max(1, 2 * size - 2);  // size 1: one pixel
      raw.push_back(static_cast<char>(r0 + (r1 - r0) * t / 255));
      raw.push_back(static_cast<char>(g0 + (g1 - g0) * t / 255));
      raw.push_back(static_cast<char>(b0 + (b1 - b0) * t / 255));
    }
  }
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBe32(header, static_cast<std::uint32_t>(size));
  PutBe32(header, static_cast<std::uint32_t>(size));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", StoredZlib(raw));
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace emu
