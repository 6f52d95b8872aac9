// The cover, avatar and status pictures are PNG files a real decoder accepts.
#include <gtest/gtest.h>
#include <zlib.h>

#include "png_image.h"

namespace emu {
namespace {

// Reads four bytes starting at `at` as a big-endian unsigned 32-bit value, the byte order PNG uses
// for chunk lengths, CRCs and IHDR sizes. Casting each byte to unsigned char keeps bytes of 0x80
// and above from sign-extending into the upper bits. For example, the bytes 00 00 00 C8 give 200.
std::uint32_t Be32(const std::string& s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  // Each inflated row is one filter-type byte followed by three bytes per pixel.
  std::string pixels;  // inflated scan lines
  std::vector<std::string> chunk_types;
};

// Walks the chunks, checks every CRC and inflates the image data with zlib.
Decoded Decode(const std::string& png) {
  Decoded out;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC, which is 12 bytes
  // besides the body; the loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = Be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string body = png.substr(at + 8, length);
    // The CRC covers the type and the body but not the length; feeding crc32 the type and then the
    // body gives the same value as one pass over both.
    const auto crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                           reinterpret_cast<const Bytef*>(body.data()), length);
    EXPECT_EQ(crc, Be32(png, at + 8 + length)) << type;
    out.chunk_types.push_back(type);
    if (type == "IHDR") {
      out.width = Be32(body, 0);
      out.height = Be32(body, 4);
      EXPECT_EQ(body.substr(8, 2), std::string("\x08\x02", 2));  // 8-bit RGB
    }
    if (type == "IDAT") idat += body;
    at += 12 + length;
  }
  // Expected inflated size: one filter byte plus 3 RGB bytes per pixel in each row, so a 64 px
  // picture gives 64 * (1 + 192) = 12352 bytes.
  out.pixels.resize(out.height * (1 + 3 * out.width));
  uLongf size = out.pixels.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.pixels.data()), &size,
                       reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
            Z_OK);
  // uncompress writes back the length it produced, so equality means the data inflated to exactly
  // one full image.
  EXPECT_EQ(size, out.pixels.size());
  return out;
}

TEST(Png, DecodesWithZlibAndHasTheRequestedSize) {
  for (int size : {1, 64, 200}) {  // 200 px needs more than one stored block
    const Decoded d = Decode(GradientPng(SeedOf("covers/1001"), size));
    EXPECT_EQ(d.width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(d.height, static_cast<std::uint32_t>(size));
    EXPECT_EQ(d.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The first byte of each row is its filter type; 0 is the filter None.
    for (int row = 0; row < size; ++row) EXPECT_EQ(d.pixels[row * (1 + 3 * size)], 0);
  }
}

TEST(Png, PicturesDifferBySeedAndRepeatForTheSameSeed) {
  // The same seed must give byte-identical files; the different seeds are compared after decoding,
  // so the difference has to lie in the pixels themselves.
  EXPECT_EQ(GradientPng(SeedOf("covers/1"), 64), GradientPng(SeedOf("covers/1"), 64));
  EXPECT_NE(Decode(GradientPng(SeedOf("covers/1"), 64)).pixels,
            Decode(GradientPng(SeedOf("covers/2"), 64)).pixels);
}

}  // namespace
}  // namespace emu
