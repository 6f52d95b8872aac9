/*
 * Chooses the format a track is requested and saved in, and builds the display file name of a
 * track.
 */
#include "track_naming.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace zorn {

// Only the "flac" setting honours a track's own FLAC or WAV format; "128" asks for low-rate mp3,
// and any other setting gets mp3.
MediaFormat FormatFor(std::string_view settingsFormat, std::string_view fileFormat) {
  if (settingsFormat == "128") return {"mp3low", "mp3"};
  if (settingsFormat == "flac") {
    if (fileFormat == "FLAC") return {"flac", "flac"};
    if (fileFormat == "WAV") return {"wav", "wav"};
  }
  return {"mp3", "mp3"};
}

std::string DisplayName(int64_t position, std::string_view artist, std::string_view title,
                        std::string_view post, std::string_view extension) {
  // Anything outside Cyrillic and Latin letters, digits, space and -().[]'& is removed, so "A/B"
  // becomes "AB".
  static const RE2 kNotAllowed("[^а-яА-Яa-zA-Z0-9-().\\[\\]'&$ ]+");
  std::string name =
      fmt::format("{:03d}. {} - {} ({}).{}", position, artist, title, post, extension);
  RE2::GlobalReplace(&name, kNotAllowed, "");
  return name;
}

}  // namespace zorn
