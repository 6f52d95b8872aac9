// Track names on the drive and the media address: the format table, the display-name
// filter and the media host chosen from the track's server list.
#include "drive/track_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <ostream>
#include <set>

#include "binding/mount.h"
#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::DriveOptions;

struct FormatCase {
  const char* settings;
  const char* fileFormat;
  const char* requested;
  const char* extension;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.settings << "/" << c.fileFormat;
}

class FormatTableTest : public ::testing::TestWithParam<FormatCase> {};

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

struct NameCase {
  const char* name;
  int64_t position;
  const char* artist;
  const char* title;
  const char* post;
  const char* extension;
  const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class DisplayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNameTest, FormatsAndFilters) {
  const NameCase& c = GetParam();
  EXPECT_EQ(DisplayName(c.position, c.artist, c.title, c.post, c.extension), c.expected);
}

// Letters, marks and digits of every script stay; every other character goes, except a few
// signs. The names are the ones a DJ would type into a library search.
const NameCase kNameCases[] = {
    {"first_track_three_zeros", 0, "Artist", "Title", "Original Mix", "mp3",
     "000. Artist - Title (Original Mix).mp3"},
    {"spanish", 1, "Los Niños", "Mañana", "Señor Edit", "mp3",
     "001. Los Niños - Mañana (Señor Edit).mp3"},
    {"french", 2, "Zoë Larsen", "Déjà Vu", "Club Édit", "mp3",
     "002. Zoë Larsen - Déjà Vu (Club Édit).mp3"},
    // The same letters written as a base letter and a combining accent keep the accent.
    {"french_decomposed", 3, "De\u0301ja\u0300", "Cafe\u0301", "x", "mp3",
     "003. De\u0301ja\u0300 - Cafe\u0301 (x).mp3"},
    {"german", 4, "Größe", "Über Straße", "Müller Mix", "flac",
     "004. Größe - Über Straße (Müller Mix).flac"},
    {"swedish", 5, "Ångström", "Kärlek", "Öresund Dub", "wav",
     "005. Ångström - Kärlek (Öresund Dub).wav"},
    {"cyrillic_with_yo", 6, "Мира Ёлкина", "Ночь ёжика", "Ёлочный", "flac",
     "006. Мира Ёлкина - Ночь ёжика (Ёлочный).flac"},
    {"all_russian_letters", 7, "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
     "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "x", "mp3",
     "007. АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ - абвгдеёжзийклмнопрстуфхцчшщъыьэюя (x).mp3"},
    {"other_cyrillic", 8, "Їжак", "Ґанок", "Ўсё", "mp3", "008. Їжак - Ґанок (Ўсё).mp3"},
    {"greek", 9, "Καλημέρα", "Ωραία Νύχτα", "Ρεμίξ", "mp3",
     "009. Καλημέρα - Ωραία Νύχτα (Ρεμίξ).mp3"},
    {"japanese", 10, "東京ナイト", "ひかり", "リミックス", "mp3",
     "010. 東京ナイト - ひかり (リミックス).mp3"},
    {"digits_of_other_scripts", 11, "Track \u0663", "Ⅻ", "x", "mp3",
     "011. Track \u0663 - Ⅻ (x).mp3"},
    // Emoji go, with the variation selector that asks for their picture form and the
    // joiner that glues them together.
    {"emoji", 12, "Sun\u2600ny", "Love \u2764\uFE0F", "\U0001F3B5\u200D\U0001F3A7", "mp3",
     "012. Sunny - Love  ().mp3"},
    {"control_characters", 13, "Tab\there", "New\nline\r",
     "\x01"
     "Bell\x07\x7f\u0085",
     "mp3", "013. Tabhere - Newline (Bell).mp3"},
    {"slash_and_backslash", 14, "AC/DC", "a\\b", "c/d\\e", "mp3", "014. ACDC - ab (cde).mp3"},
    {"underscore_and_bang", 15, "DJ Nord_Wind", "Sunrise!", "Remix_2024", "wav",
     "015. DJ NordWind - Sunrise (Remix2024).wav"},
    {"other_signs_removed", 16, "a:b*c?d", "\"e<f>g|h", "x,y;z#", "mp3",
     "016. abcd - efgh (xyz).mp3"},
    {"kept_punctuation", 99, "Pulse & Echo", "Money $ Talks", "O'Neil [Dub]", "mp3",
     "099. Pulse & Echo - Money $ Talks (O'Neil [Dub]).mp3"},
    {"three_digits_then_more", 100, "A", "B", "C", "mp3", "100. A - B (C).mp3"},
    {"four_digit_position", 1234, "A", "B", "C", "mp3", "1234. A - B (C).mp3"},
    {"empty_fields", 8, "", "", "", "mp3", "008.  -  ().mp3"},
};

INSTANTIATE_TEST_SUITE_P(Table, DisplayNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The names as a program sees them: each track named by the rule is listed under that name
// through a real mount and opens and reads under it.
TEST(DisplayNameMountTest, EveryNameIsListedAndOpensThroughTheMount) {
  DriveFixture d;
  std::vector<std::string> ids;
  for (size_t i = 0; i < std::size(kNameCases); ++i) ids.push_back("t" + std::to_string(i));
  auto pl = d.AddPlaylist("7", 10, ids);
  std::set<std::string> expected;
  auto tracks = pl->TracksSnapshot();
  for (size_t i = 0; i < tracks->size(); ++i) {
    const NameCase& c = kNameCases[i];
    zornFile& t = *tracks->at(i);
    // Named at its position in this list, so the name's number opens this track.
    t.Filename = DisplayName(static_cast<int64_t>(i), c.artist, c.title, c.post, c.extension);
    t.HeadSize = static_cast<int64_t>(t.Filename.size());
    testing::WriteFile(d.storage() + "/" + t.Id.str(), t.Filename.str());
    expected.insert(t.Filename.str());
  }

  testing::TempDir mountDir;
  binding::Config config;
  config.Path = mountDir.path() + "/drive";
  config.FileSystem = std::shared_ptr<binding::FileSystem>(&d.fs(), [](binding::FileSystem*) {});
  Result<binding::MountHandle> mount = binding::Mount(config);
  ASSERT_TRUE(mount.ok()) << mount.status().ToString();
  const std::string folder = config.Path + "/00. Playlist 7";

  std::set<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    listed.insert(e.path().filename().string());
  EXPECT_EQ(listed.erase("00. Playlist 7.m3u8"), 1u);  // the folder's playlist file
  EXPECT_EQ(listed, expected);
  for (const auto& name : expected) {
    // Each file holds its own name, so a read through the name shows which track opened.
    EXPECT_EQ(testing::ReadFile(folder + "/" + name), name) << name;
  }
  EXPECT_TRUE(mount->Unmount().ok());
}

// getUrl: the media host of the first listed server, the user and the requested format.
struct UrlCase {
  const char* name;
  const char* srv;
  const char* settingsFormat;
  const char* fileFormat;
  const char* expected;  // empty: refused
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.name;
}

class MediaAddressTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(MediaAddressTest, BuildsAddressOrRefusesServer) {
  const UrlCase& c = GetParam();
  DriveOptions options;
  options.siteDomain = "zornet.localhost:9";
  DriveFixture d(options);
  d.root().Settings.store(
      std::make_shared<const UserSettings>(UserSettings{c.settingsFormat, 1015}));
  auto pl = d.AddPlaylist("P", 10, {"100001"});
  auto track = pl->TracksSnapshot()->at(0);
  track->Srv = c.srv;
  track->FileFormat = c.fileFormat;
  Result<std::string> url = track->getUrl();
  if (std::string(c.expected).empty()) {
    EXPECT_FALSE(url.ok()) << url.value();
  } else {
    ASSERT_TRUE(url.ok()) << url.status().ToString();
    EXPECT_EQ(url.value(), c.expected);
  }
}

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
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zorn
