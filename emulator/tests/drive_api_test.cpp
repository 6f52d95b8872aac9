// The endpoints the drive service calls, over real HTTPS against the binary.
#include <gtest/gtest.h>

#include "test_support.h"

namespace emu_test {
namespace {

using nlohmann::json;

// Two-second audio is used here; the control tests use one second.
class DriveApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emu.ready()); }

  // The request is taken by value, so setting the CA file never touches the caller's copy.
  Response Get(const std::string& url, Request request = {}) {
    request.ca_file = emu.ca_file();
    return Https(url, request);
  }
  Response Download(const std::string& host, const std::string& id, const std::string& query,
                    const std::string& cookie, const std::string& range = "") {
    Request request;
    // An empty cookie sends no Cookie header at all, which is the "no cookie" case below.
    if (!cookie.empty()) request.headers = {{"Cookie", cookie}};
    request.range = range;
    return Get(host + "/download/" + id + query, request);
  }
  std::string DemoCookie() const { return "token=" + emu.token(); }

  EmulatorProcess emu{{"--audio-seconds", "2"}};
};

TEST_F(DriveApi, SettingsAnswerDependsOnVersionAndToken) {
  const std::string base = emu.api() + "/api2/zorn_drive_win?token=";
  const auto ok = Get(base + emu.token() + "&version=3");
  EXPECT_EQ(ok.Json(), json({{"uid", 1015}, {"format", "flac"}})) << ok.body;
  EXPECT_EQ(Get(base + emu.token() + "&version=4").Json().at("uid"), 1015);
  // Exactly the eleven characters, nothing before or after.
  EXPECT_EQ(Get(base + emu.token() + "&version=2").body, "must_update");
  // A missing version is refused like a low one.
  EXPECT_EQ(Get(base + emu.token()).body, "must_update");
  EXPECT_EQ(Get(base + "nobody&version=2").body, "must_update");
  // An unknown token with an accepted version gets a JSON object without uid, not must_update.
  const auto unknown = Get(base + "nobody&version=3").Json();
  ASSERT_TRUE(unknown.is_object());
  EXPECT_FALSE(unknown.contains("uid"));
}

TEST(DriveApiOptions, MinVersionOptionMovesTheThreshold) {
  // With a minimum of 5, version 4 is refused and version 5 is accepted.
  EmulatorProcess emu({"--min-version", "5"});
  ASSERT_TRUE(emu.ready());
  const std::string base = emu.api() + "/api2/zorn_drive_win?token=" + emu.token() + "&version=";
  EXPECT_EQ(Https(base + "4", {.ca_file = emu.ca_file()}).body, "must_update");
  EXPECT_TRUE(Https(base + "5", {.ca_file = emu.ca_file()}).Json().contains("uid"));
}

TEST_F(DriveApi, CatalogueListsOwnAndLikedPlaylistsWithTheirTrackListPaths) {
  const auto answer = Get(emu.api() + "/api2/playlists/?token=" + emu.token()).Json();
  ASSERT_EQ(answer.value("status", ""), "ok");
  const auto& playlists = answer.at("playlists");
  // At least four playlists are expected, covering both categories, id "0" and a name containing
  // "ё".
  ASSERT_GE(playlists.size(), 4u);
  std::set<std::string> categories;
  bool has_zero = false, has_cyrillic = false;
  for (const auto& p : playlists) {
    for (const char* key : {"id", "name", "owner.name", "category", "playlist"})
      EXPECT_TRUE(p.at(key).is_string()) << key;
    categories.insert(p.at("category").get<std::string>());
    has_zero |= p.at("id") == "0";
    has_cyrillic |= p.at("name").get<std::string>().find("ё") != std::string::npos;
    // The path is the emulator's own track-list endpoint, with a query already.
    const std::string path = p.at("playlist");
    // rfind with position 0 tests that the path starts with the prefix.
    ASSERT_EQ(path.rfind("/api2/playlists/tracks/?", 0), 0u) << path;
    // The path already has a query, so further parameters are appended with "&".
    const auto list = Get(emu.api() + path + "&token=" + emu.token() + "&count=10&GEO=RU");
    EXPECT_TRUE(list.Json().is_array()) << path << ": " << list.body;
  }
  EXPECT_EQ(categories, (std::set<std::string>{"own", "liked"}));
  EXPECT_TRUE(has_zero);
  EXPECT_TRUE(has_cyrillic);
  const auto refused = Get(emu.api() + "/api2/playlists/?token=wrong").Json();
  EXPECT_NE(refused.value("status", ""), "ok");
  EXPECT_FALSE(refused.contains("playlists"));
}

TEST_F(DriveApi, TrackListHonoursCountAndCarriesEveryTrackKey) {
  const std::string base =
      emu.api() + "/api2/playlists/tracks/?id=1001&token=" + emu.token() + "&GEO=RU&count=";
  // Each count is honoured exactly, and 0 gives an empty array rather than an error.
  for (int count : {0, 1, 10, 100}) {
    const auto list = Get(base + std::to_string(count)).Json();
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), static_cast<std::size_t>(count));
  }
  // A count above the playlist's size is capped at 100.
  EXPECT_EQ(Get(base + "500").Json().size(), 100u);  // the playlist has 100
  const auto list = Get(base + "20").Json();
  std::set<std::string> formats;
  for (const auto& t : list) {
    for (const char* key : {"id", "title", "post", "artist", "srv", "hash_high", "adddate",
                            "file_format", "playlist"})
      EXPECT_TRUE(t.at(key).is_string()) << key;
    EXPECT_GT(t.at("sizebyte").get<long long>(), 0);
    EXPECT_EQ(t.at("playlist"), "1001");
    // Every adddate has the fixed length of 19 characters.
    EXPECT_EQ(t.at("adddate").get<std::string>().size(), 19u);
    formats.insert(t.at("file_format").get<std::string>());
  }
  EXPECT_EQ(formats, (std::set<std::string>{"FLAC", "WAV", "320"}));
  // A count that is not a number gives an error object.
  EXPECT_TRUE(Get(base + "x").Json().is_object());  // an error object, not a list
}

TEST_F(DriveApi, TrackListRefusesOtherUsersPlaylistsAndBadTokens) {
  // 2001 belongs to the second user's catalogue only.
  const auto foreign =
      Get(emu.api() + "/api2/playlists/tracks/?id=2001&token=" + emu.token() + "&count=5");
  EXPECT_TRUE(foreign.Json().is_object());
  // The foreign playlist answers 404 with a JSON body.
  EXPECT_EQ(foreign.status, 404);
  const auto bad_token = Get(emu.api() + "/api2/playlists/tracks/?id=1001&token=x&count=5");
  EXPECT_TRUE(bad_token.Json().is_object());
}

TEST_F(DriveApi, DownloadServesTheTrackWithItsLengthFromTheFirstListedServer) {
  // 100003 is a FLAC track on servers "3,7".
  const auto r =
      Download(emu.media(3), "100003", "?user=1015&format=flac&country-code=RU", DemoCookie());
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(r.Header("content-length"));
  // The announced length equals the bytes received, so nothing was cut.
  EXPECT_EQ(std::stoul(*r.Header("content-length")), r.body.size());
  // "fLaC" is the FLAC stream marker that starts every FLAC file.
  EXPECT_EQ(r.body.substr(0, 4), "fLaC");
  EXPECT_EQ(r.Header("content-type"), "audio/flac");
  // The same bytes from the second listed server; not from an unlisted one.
  EXPECT_EQ(Download(emu.media(7), "100003", "?user=1015&format=flac", DemoCookie()).body, r.body);
  // Server 5 is not in the track's list, so it gives 404 even with a valid cookie.
  EXPECT_EQ(Download(emu.media(5), "100003", "?user=1015&format=flac", DemoCookie()).status, 404);
  // Only media hosts serve downloads.
  EXPECT_EQ(Download(emu.api(), "100003", "?user=1015&format=flac", DemoCookie()).status, 404);
}

TEST_F(DriveApi, DownloadChecksTokenCookieUserAndFormat) {
  const std::string host = emu.media(3);
  struct Case {
    std::string id, query, cookie;
    long status;
  };
  // The 403 cases cover the cookie and the user id, 400 an unknown format, and 404 a format the
  // track lacks or an unknown id. The last three succeed: mp3 from the FLAC track, with the token
  // found among other cookies, and mp3low from track 100002.
  const std::vector<Case> cases = {
      {"100003", "?user=1015&format=flac", "", 403},             // no cookie
      {"100003", "?user=1015&format=flac", "token=wrong", 403},  // unknown token
      {"100003", "?user=1007&format=flac", DemoCookie(), 403},   // another user's id
      {"100003", "?format=flac", DemoCookie(), 403},             // no user
      {"100003", "?user=1015&format=ogg", DemoCookie(), 400},    // unknown format
      {"100003", "?user=1015&format=wav", DemoCookie(), 404},    // FLAC track has no WAV
      {"100001", "?user=1015&format=flac", DemoCookie(), 404},   // WAV track has no FLAC
      {"999999", "?user=1015&format=mp3", DemoCookie(), 404},    // no such track
      {"100003", "?user=1015&format=mp3", "a=b; token=" + emu.token(), 200},
      {"100001", "?user=1015&format=wav", DemoCookie(), 200},
      {"100002", "?user=1015&format=mp3low", DemoCookie(), 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Download(host, c.id, c.query, c.cookie).status, c.status) << c.id << c.query;
}

TEST_F(DriveApi, DownloadHonoursRange) {
  const std::string query = "?user=1015&format=wav&country-code=RU";
  // The full body is the reference for each slice and gives the total in Content-Range.
  const auto full = Download(emu.media(3), "100001", query, DemoCookie());
  ASSERT_EQ(full.status, 200);
  const auto part = Download(emu.media(3), "100001", query, DemoCookie(), "1000-1999");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, full.body.substr(1000, 1000));
  EXPECT_EQ(part.Header("content-range"), "bytes 1000-1999/" + std::to_string(full.body.size()));
  EXPECT_EQ(full.Header("accept-ranges"), "bytes");
  EXPECT_EQ(part.Header("accept-ranges"), "bytes");
  // The open range "5000-" runs to the end of the file.
  const auto tail = Download(emu.media(3), "100001", query, DemoCookie(), "5000-");
  EXPECT_EQ(tail.body, full.body.substr(5000));
  const auto beyond = Download(emu.media(3), "100001", query, DemoCookie(),
                               std::to_string(full.body.size() + 10) + "-");
  // A start 10 bytes past the end gives 416.
  EXPECT_EQ(beyond.status, 416);
}

TEST_F(DriveApi, ListeningReportsAreRecordedAndAnswered) {
  Request report{.method = "POST", .ca_file = emu.ca_file()};
  report.content_type = "application/x-www-form-urlencoded";
  // The body is the urlencoded form of chunks[0][auto, commit, playlist, start, stop, tm, track],
  // with brackets written as %5B and %5D.
  report.body =
      "chunks%5B0%5D%5Bauto%5D=false&chunks%5B0%5D%5Bcommit%5D=true&chunks%5B0%5D%5Bplaylist%5D="
      "zorn_drive_win&chunks%5B0%5D%5Bstart%5D=0&chunks%5B0%5D%5Bstop%5D=1&chunks%5B0%5D%5Btm%5D="
      "13%3A05%3A09&chunks%5B0%5D%5Btrack%5D=100003";
  const auto answer = Https(emu.api() + "/player/chunks?token=" + emu.token(), report).Json();
  // "listened" holds the track as a number, although the form sent it as a string.
  EXPECT_EQ(answer, json({{"status", "ok"}, {"listened", {100003}}}));
  const auto reports = Control(emu, "GET", "/_control/reports");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("track"), "100003");
  EXPECT_EQ(reports[0].at("tm"), "13:05:09");
  EXPECT_EQ(reports[0].at("playlist"), "zorn_drive_win");
  EXPECT_EQ(reports[0].at("commit"), "true");
  EXPECT_EQ(reports[0].at("uid"), 1015);
  // The exact request as received, fields in the order sent.
  const auto log = Control(emu, "GET", "/_control/requests?path=/player/chunks");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("query"), "token=" + emu.token());
  // tm is sixth in the sent order, so it is logged at index 5 with its name and value decoded.
  EXPECT_EQ(log[0].at("form").at(5), json::array({"chunks[0][tm]", "13:05:09"}));
  EXPECT_EQ(log[0].at("form").at(0).at(0), "chunks[0][auto]");

  // A minimal body, used for the two refusals below.
  report.body = "chunks%5B0%5D%5Btrack%5D=100003";
  EXPECT_NE(Https(emu.api() + "/player/chunks?token=wrong", report).Json().value("status", ""),
            "ok");
  // The right token but the wrong content type is also refused.
  report.content_type = "text/plain";
  EXPECT_NE(
      Https(emu.api() + "/player/chunks?token=" + emu.token(), report).Json().value("status", ""),
      "ok");
  EXPECT_EQ(Control(emu, "GET", "/_control/reports").size(), 1u);  // refusals are not recorded
}

}  // namespace
}  // namespace emu_test
