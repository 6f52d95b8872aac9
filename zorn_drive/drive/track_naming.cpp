#include "drive/track_naming.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace zorn {

MediaFormat FormatFor(std::string_view settingsFormat, std::string_view fileFormat) {
  if (settingsFormat == "128") return {"mp3low", "mp3"};
  if (settingsFormat == "flac") {
    if (fileFormat == "FLAC") return {"flac", "flac"};
    if (fileFormat == "WAV") return {"wav", "wav"};
  }
  return {"mp3", "mp3"};
}

namespace {

// The display name `name` without the characters the naming rule takes out.
std::string Filtered(std::string name) {
  // Letters, combining marks and digits of every script stay, so a library search by the
  // artist's or title's own spelling finds the file; of the other characters only a few
  // signs stay. Emoji variation selectors are marks by class but belong to the symbol they
  // follow, which goes, so they go with it.
  static const RE2 kNotAllowed("(?:[^\\p{L}\\p{M}\\p{N}\\-().\\[\\]'&$ ]|[\\x{FE00}-\\x{FE0F}])+");
  RE2::GlobalReplace(&name, kNotAllowed, "");
  return name;
}

}  // namespace

std::string DisplayName(int64_t position, std::string_view artist, std::string_view title,
                        std::string_view post, std::string_view extension) {
  return Filtered(fmt::format("{:03d}. {} - {} ({}).{}", position, artist, title, post, extension));
}

std::string StableDisplayName(std::string_view artist, std::string_view title,
                              std::string_view post, std::string_view extension) {
  return Filtered(fmt::format("{} - {} ({}).{}", artist, title, post, extension));
}

}  // namespace zorn
