// The data set: the built-in demo set, the JSON format and its checks.
#include "data_set.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "audio_encoders.h"
#include "demo_data.h"

namespace emu {
namespace {

using nlohmann::json;

// Playlist names are searched alone; for tracks, title, artist and post are joined and searched as
// one string.
bool AnyNameHas(const DataSet& d, const std::string& piece) {
  for (const auto& p : d.playlists)
    if (p.name.find(piece) != std::string::npos) return true;
  for (const auto& t : d.tracks)
    if ((t.title + t.artist + t.post).find(piece) != std::string::npos) return true;
  return false;
}

TEST(DemoData, IsConsistentAndCoversTheCasesTheClientsMeet) {
  const DataSet d = DemoDataSet();
  // ValidateDataSet returns an empty string when it finds nothing wrong.
  EXPECT_EQ(ValidateDataSet(d), "");
  ASSERT_NE(d.DemoUser(), nullptr);
  EXPECT_EQ(d.DemoUser()->login, DemoCredentials::kLogin);
  EXPECT_GE(d.users.size(), 2u);
  EXPECT_NE(d.FindPlaylist("0"), nullptr);
  // Letters the file-name rule keeps and ones it removes.
  for (const char* piece : {"ё", "Ё", "_", "!", "é", "ñ", "&", "$", "[", "Т"})
    EXPECT_TRUE(AnyNameHas(d, piece)) << piece;
  std::set<std::string> categories, formats;
  // Every catalogue entry must name an existing playlist with between 10 and 100 tracks.
  for (const auto& entry : d.DemoUser()->catalogue) {
    categories.insert(entry.category);
    const Playlist* p = d.FindPlaylist(entry.playlist_id);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(p->track_ids.size(), 10u) << p->id;
    EXPECT_LE(p->track_ids.size(), 100u) << p->id;
  }
  EXPECT_EQ(categories, (std::set<std::string>{"own", "liked"}));
  bool listed_on_two = false;
  for (const auto& t : d.tracks) {
    formats.insert(t.file_format);
    // A comma in srv lists the track on more than one server, like "3,7" in the download test.
    listed_on_two |= t.srv.find(',') != std::string::npos;
  }
  EXPECT_EQ(formats, (std::set<std::string>{"FLAC", "WAV", "320"}));
  EXPECT_TRUE(listed_on_two);
}

TEST(DemoData, BigTracksAreAbout20And256MiB) {
  DataSet d = DemoDataSet();
  // AddBigTracks extends the demo set; it must still pass validation, and playlist 9001 holds the
  // big tracks.
  AddBigTracks(d);
  EXPECT_EQ(ValidateDataSet(d), "");
  const Playlist* bench = d.FindPlaylist("9001");
  ASSERT_NE(bench, nullptr);
  const auto size = [&](const std::string& id) {
    const Track* t = d.FindTrack(id);
    // The size is estimated from the source format and duration, so no audio is generated.
    return EstimatedSize(SourceFormatOf(t->file_format), d.SecondsOf(*t));
  };
  const double mib = 1024.0 * 1024.0;
  EXPECT_NEAR(size(bench->track_ids.at(0)) / mib, 20.0, 0.1);
  EXPECT_NEAR(size(bench->track_ids.at(1)) / mib, 256.0, 0.1);
}

TEST(DataSetJson, RoundTripKeepsEverything) {
  const DataSet demo = DemoDataSet();
  const json written = DataSetToJson(demo);
  const auto read = DataSetFromJson(written);
  ASSERT_TRUE(read.data) << read.error;
  // The round trip is compared as JSON, which also covers fields that DataSet has no operator==
  // for.
  EXPECT_EQ(DataSetToJson(*read.data), written);
}

TEST(DataSetJson, RefusesInconsistentOrMistypedInput) {
  const json good = DataSetToJson(DemoDataSet());
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  };
  // Each case spoils one part of a valid document. The expected result is no data and a non-empty
  // error, so a single bad field rejects the whole set.
  const std::vector<Case> cases = {
      {"path-like track id", [](json& j) { j["tracks"][0]["id"] = "../etc"; }},
      {"duplicate track id", [](json& j) { j["tracks"][1]["id"] = j["tracks"][0]["id"]; }},
      {"unknown track in playlist", [](json& j) { j["playlists"][0]["tracks"].push_back("x"); }},
      {"unknown playlist in catalogue",
       [](json& j) {
         j["users"][0]["playlists"].push_back({{"id", "nope"}, {"category", "own"}});
       }},
      {"bad add date", [](json& j) { j["tracks"][0]["adddate"] = "2024-1-2"; }},
      {"bad srv", [](json& j) { j["tracks"][0]["srv"] = "three"; }},
      {"wrong type", [](json& j) { j["users"][0]["uid"] = "1015"; }},
      {"duplicate token", [](json& j) { j["users"][1]["token"] = j["users"][0]["token"]; }},
      {"unknown demo user", [](json& j) { j["demo_user"] = "ghost"; }},
      {"not an object", [](json& j) { j = json::array(); }},
  };
  for (const auto& c : cases) {
    json doc = good;
    c.spoil(doc);
    const auto result = DataSetFromJson(doc);
    EXPECT_FALSE(result.data) << c.what;
    EXPECT_FALSE(result.error.empty()) << c.what;
  }
}

TEST(DataSetJson, LookupsFindUsersByTokenLoginAndEmail) {
  const DataSet d = DemoDataSet();
  EXPECT_EQ(d.FindUserByToken(DemoCredentials::kToken)->login, "demo");
  // An empty token or login finds nobody and gives nullptr.
  EXPECT_EQ(d.FindUserByToken(""), nullptr);
  EXPECT_EQ(d.FindUserByLoginOrEmail(DemoCredentials::kEmail)->login, "demo");
  EXPECT_EQ(d.FindUserByLoginOrEmail("second")->uid, 1007);
  EXPECT_EQ(d.FindUserByLoginOrEmail(""), nullptr);
}

}  // namespace
}  // namespace emu
