// Track names on the drive and the media address: the format table, the display-name
// filter and the media host chosen from the track's server list.
#include "track_naming.h"

#include <gtest/gtest.h>

#include <ostream>

#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::DriveOptions;

// One row of the format table: the user's settings format and the track's file format go in, and
// the requested format and file extension are what FormatFor must return.
struct FormatCase {
  const char* settings;
  const char* fileFormat;
  const char* requested;
  const char* extension;
};

// Gtest calls this overload when it prints a failing parameter, so the failure reads as
// settings/fileFormat, for example "flac/WAV".
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.settings << "/" << c.fileFormat;
}

class FormatTableTest : public ::testing::TestWithParam<FormatCase> {};

// In these rows only the exact settings "128" and "flac" change the result. "128" gives mp3low
// whatever the file format is. "flac" follows the file format only for "FLAC" or "WAV". Every
// other pair falls back to mp3, including "256", "" and "FLAC" as settings.
TEST_P(FormatTableTest, PicksRequestedFormatAndExtension) {
  const FormatCase& c = GetParam();
  MediaFormat f = FormatFor(c.settings, c.fileFormat);
  EXPECT_EQ(f.requested, c.requested);
  EXPECT_EQ(f.extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatTableTest,
    ::testing::Values(
        FormatCase{"128", "FLAC", "mp3low", "mp3"}, FormatCase{"128", "WAV", "mp3low", "mp3"},
        FormatCase{"128", "", "mp3low", "mp3"}, FormatCase{"320", "FLAC", "mp3", "mp3"},
        FormatCase{"320", "WAV", "mp3", "mp3"}, FormatCase{"flac", "FLAC", "flac", "flac"},
        FormatCase{"flac", "WAV", "wav", "wav"}, FormatCase{"flac", "320", "mp3", "mp3"},
        FormatCase{"flac", "OGG", "mp3", "mp3"},
        // Comparisons are exact and case-sensitive.
        FormatCase{"flac", "flac", "mp3", "mp3"}, FormatCase{"flac", "wav", "mp3", "mp3"},
        FormatCase{"FLAC", "FLAC", "mp3", "mp3"}, FormatCase{"", "WAV", "mp3", "mp3"},
        FormatCase{"256", "FLAC", "mp3", "mp3"}));

// The name field names the gtest case, so it must stay letters, digits and underscores. The
// position becomes the numbered prefix.
struct NameCase {
  const char* name;
  int64_t position;
  const char* artist;
  const char* title;
  const char* post;
  const char* extension;
  const char* expected;
};

// Only the case name is printed, because the Cyrillic and byte-sequence fields would make a
// failure line hard to read.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class DisplayNameTest : public ::testing::TestWithParam<NameCase> {};

// DisplayName builds "NNN. artist - title (post).ext". The position is padded to at least three
// digits, so 0 gives "000" and 1234 stays "1234". A character that is not kept is dropped rather
// than replaced, so empty fields still leave the separators, as in "008.  -  ().mp3".
TEST_P(DisplayNameTest, FormatsAndFilters) {
  const NameCase& c = GetParam();
  EXPECT_EQ(DisplayName(c.position, c.artist, c.title, c.post, c.extension), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayNameTest,
    ::testing::Values(
        NameCase{"first_track_three_zeros", 0, "Artist", "Title", "Original Mix", "mp3",
                 "000. Artist - Title (Original Mix).mp3"},
        NameCase{"cyrillic_kept_yo_removed", 1, "Мира Ёлкина", "Ночной город", "Радио версия",
                 "flac", "001. Мира лкина - Ночной город (Радио версия).flac"},
        NameCase{"small_yo_removed", 2, "Ёж", "Ночь ёжика", "Mix", "mp3",
                 "002. ж - Ночь жика (Mix).mp3"},
        NameCase{"all_cyrillic_letters_kept", 3, "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
                 "абвгдежзийклмнопрстуфхцчшщъыьэюя", "x", "mp3",
                 "003. АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ - абвгдежзийклмнопрстуфхцчшщъыьэюя "
                 "(x).mp3"},
        NameCase{"other_cyrillic_removed", 4, "Їжак", "Ґанок", "Ўсё", "mp3",
                 "004. жак - анок (с).mp3"},
        NameCase{"underscore_and_bang_removed", 7, "DJ Nord_Wind", "Sunrise!", "Remix_2024", "wav",
                 "007. DJ NordWind - Sunrise (Remix2024).wav"},
        NameCase{"accented_latin_removed", 12, "Zoë Larsen", "Café au lait", "Club Édit!", "mp3",
                 "012. Zo Larsen - Caf au lait (Club dit).mp3"},
        NameCase{"kept_punctuation", 99, "Pulse & Echo", "Money $ Talks", "O'Neil [Dub]", "mp3",
                 "099. Pulse & Echo - Money $ Talks (O'Neil [Dub]).mp3"},
        NameCase{"path_and_other_signs_removed", 5, "AC/DC", "a:b*c?d\"e<f>g|h\\i", "x,y;z#", "mp3",
                 "005. ACDC - abcdefghi (xyz).mp3"},
        NameCase{"emoji_and_tabs_removed", 6, "Sun\u2600ny", "Tab\there", "\xF0\x9F\x8E\xB5", "mp3",
                 "006. Sunny - Tabhere ().mp3"},
        NameCase{"three_digits_then_more", 100, "A", "B", "C", "mp3", "100. A - B (C).mp3"},
        NameCase{"four_digit_position", 1234, "A", "B", "C", "mp3", "1234. A - B (C).mp3"},
        NameCase{"empty_fields", 8, "", "", "", "mp3", "008.  -  ().mp3"}),
    [](const auto& info) { return std::string(info.param.name); });

// getUrl: the media host of the first listed server, the user and the requested format.
struct UrlCase {
  const char* name;
  // Comma-separated server list. Only the first entry is used for the host.
  const char* srv;
  const char* settingsFormat;
  const char* fileFormat;
  const char* expected;  // empty: refused
};

// Prints the case name only, so a failing row is identified by its name rather than by the raw
// server bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.name;
}

class MediaAddressTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(MediaAddressTest, BuildsAddressOrRefusesServer) {
  const UrlCase& c = GetParam();
  DriveOptions options;
  options.siteDomain = "zornet.localhost:9";
  DriveFixture d(options);
  // Every row uses uid 1015. The settings format is what FormatFor combines with the track's file
  // format.
  d.root().Settings.store(
      std::make_shared<const UserSettings>(UserSettings{c.settingsFormat, 1015}));
  auto pl = d.AddPlaylist("P", 10, {"100001"});
  auto track = pl->TracksSnapshot()->at(0);
  // Srv and FileFormat are overwritten after the playlist is added, so each row varies only these
  // two inputs on the same track "100001".
  track->Srv = c.srv;
  track->FileFormat = c.fileFormat;
  Result<std::string> url = track->getUrl();
  // An empty expected string means getUrl must refuse. The built address is printed only when that
  // check fails.
  if (std::string(c.expected).empty()) {
    EXPECT_FALSE(url.ok()) << url.value();
  } else {
    // ASSERT stops the test here, so value() is never read from a failed result.
    ASSERT_TRUE(url.ok()) << url.status().ToString();
    EXPECT_EQ(url.value(), c.expected);
  }
}

// Letters and digits in the first entry are accepted. A first entry holding "/", "@", ":", "#", a
// space or a non-ASCII byte sequence is refused, and so is an empty one. ",3" is refused even
// though a later entry is valid.
INSTANTIATE_TEST_SUITE_P(
    Table, MediaAddressTest,
    ::testing::Values(
        UrlCase{
            "first_of_two_servers", "3,7", "flac", "WAV",
            "https://n3.zornet.localhost:9/download/100001?user=1015&format=wav&country-code=RU"},
        UrlCase{
            "single_server", "12", "flac", "FLAC",
            "https://n12.zornet.localhost:9/download/100001?user=1015&format=flac&country-code=RU"},
        UrlCase{"low_quality", "5,3", "128", "FLAC",
                "https://n5.zornet.localhost:9/download/"
                "100001?user=1015&format=mp3low&country-code=RU"},
        UrlCase{
            "letters_allowed", "a1", "320", "WAV",
            "https://na1.zornet.localhost:9/download/100001?user=1015&format=mp3&country-code=RU"},
        // A server value that could move the request (and its token cookie) elsewhere.
        UrlCase{"other_host_and_path", "evil.example/x", "flac", "WAV", ""},
        UrlCase{"user_info", "3@x", "flac", "WAV", ""}, UrlCase{"port", "3:443", "flac", "WAV", ""},
        UrlCase{"fragment", "3#", "flac", "WAV", ""}, UrlCase{"space", "3 ", "flac", "WAV", ""},
        UrlCase{"empty", "", "flac", "WAV", ""}, UrlCase{"empty_first", ",3", "flac", "WAV", ""},
        UrlCase{"non_ascii_digit", "\xEF\xBC\x93", "flac", "WAV", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorn
