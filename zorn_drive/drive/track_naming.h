// How a track is named on the drive and which format is asked of the media host.
#pragma once

#include <string>
#include <string_view>

namespace zorn {

struct MediaFormat {
  std::string_view requested;  // the "format" of the media request
  std::string_view extension;  // the display name's extension
};

// The format for the user's settings format and the track's source format.
MediaFormat FormatFor(std::string_view settingsFormat, std::string_view fileFormat);

// "%03d. %s - %s (%s).%s" of position, artist, title, post and extension, without every
// character other than letters, combining marks and digits of any script and " -().[]'&$".
std::string DisplayName(int64_t position, std::string_view artist, std::string_view title,
                        std::string_view post, std::string_view extension);

// The same without the position: "%s - %s (%s).%s", the name a track keeps across reorders.
std::string StableDisplayName(std::string_view artist, std::string_view title,
                              std::string_view post, std::string_view extension);

}  // namespace zorn
