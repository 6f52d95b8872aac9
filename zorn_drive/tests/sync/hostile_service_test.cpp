// A service that answers with hostile or broken data, over real HTTPS from the emulator:
// answers too long or too slow, lists longer than asked, answers that try to set the user's
// choices, texts that would forge log lines, and the token wherever an address carries it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "base/log.h"
#include "http/form_encoding.h"
#include "service_calls_support.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::KeptPlaylist;
using testing::kListPath;
using testing::Locked;

// Sixty-four KiB, that is 65536 bytes, set as maxAnswer by the size tests so that an oversized
// body is only a few kilobytes rather than megabytes.
constexpr size_t kSmallLimit = 64 * 1024;

// Compact JSON of the whole catalogue, taken before and after a failed call so that one string
// comparison catches a change to any playlist.
std::string CatalogueJson(DriveFixture& d) {
  return json::Encode(d.root().Playlists, json::Style::kCompact);
}

// Same before/after snapshot as CatalogueJson, for one playlist's tracks.
std::string TracksJson(const zornPlaylistDir& pl) {
  return json::EncodeList(*pl.TracksSnapshot(), json::Style::kCompact);
}

// A track list answer of `n` tracks with ids "x0", "x1", ...
std::string TrackListOf(int n) {
  // For example, n = 3 gives x0, x1 and x2, each with title "T" and sizebyte 1000, so a cut list
  // can be checked by its first and last id.
  json::Json list = json::Json::array();
  for (int i = 0; i < n; ++i)
    list.push_back({{"id", "x" + std::to_string(i)}, {"title", "T"}, {"sizebyte", 1000}});
  return list.dump();
}

// ---- answer size ----

enum class Endpoint { kSettings, kCatalogue, kTrackList, kReport };

// One endpoint in one transfer mode; eight of these cover every endpoint both with and without an
// announced length.
struct SizeCase {
  const char* name;
  Endpoint endpoint;
  bool announced;  // the answer says its length up front (else it is sent until closed)
};

// Lets gtest print the case name instead of the struct's raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state; each case builds its own emulator and fixture.
class AnswerSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Each answer the service reads whole is refused past the limit, with a log line, and what
// was stored stays as it was.
TEST_P(AnswerSizeTest, AnswerPastTheLimitIsRefusedAndStateKept) {
  const SizeCase& c = GetParam();
  Emulator emu;
  // Indexed by Endpoint, so the order must match the enum: settings, catalogue, track list,
  // report.
  const std::string paths[] = {"/api2/zorn_drive_win", "/api2/playlists/", kListPath,
                               "/player/chunks"};
  // Well-formed JSON of every kind, just too long: only the length is wrong with it.
  const std::string padding(kSmallLimit + 1000, 'a');
  // Same index order as paths; each body is kSmallLimit + 1000 bytes of padding plus its JSON
  // frame, so every one is over the limit.
  const std::string bodies[] = {
      R"({"uid": 99, "format": "flac", "pad": ")" + padding + "\"}",
      R"({"status": "ok", "message": ")" + padding + R"(", "playlists": []})",
      R"([{"id": "x0", "title": ")" + padding + "\"}]",
      R"({"status": "ok", "pad": ")" + padding + "\"}",
  };
  // Uses the enum's declaration order, starting at 0, as the array index.
  const auto at = static_cast<size_t>(c.endpoint);
  // Streamed cases send no length, so the limit has to be enforced while the body is read and
  // cannot rely on the announced size.
  emu.AddRule({{"path", paths[at]}, {"body", bodies[at]}, {"no_content_length", !c.announced}});
  DriveOptions options = emu.Drive();
  options.maxAnswer = kSmallLimit;
  DriveFixture d(options);
  auto settings = std::make_shared<UserSettings>();
  settings->Uid = 5;
  settings->Format = "320";
  // Stores a known settings object, so the settings case can check that the very same pointer is
  // still in place after the refused answer.
  d.root().Settings.store(settings);
  // Playlist "31", count 20, tracks t1 and t2: stored state that a wrongly accepted answer would
  // overwrite.
  auto pl = KeptPlaylist(d, "31", 20, {"t1", "t2"});
  const std::string catalogueBefore = CatalogueJson(d);
  const std::string tracksBefore = TracksJson(*pl);

  // With the limit above this reads "answer larger than 65536 bytes".
  const std::string expected = "answer larger than " + std::to_string(kSmallLimit) + " bytes";
  switch (c.endpoint) {
    case Endpoint::kSettings:
      // The refused answer makes LoadSettings return false.
      EXPECT_FALSE(d.fs().LoadSettings());
      EXPECT_EQ(d.root().Settings.load(), settings);
      EXPECT_TRUE(d.WaitForLog("cannot read settings", 0)) << d.LogText();
      break;
    case Endpoint::kCatalogue:
      d.root().GetPlaylists();
      EXPECT_TRUE(d.WaitForLog("allow check read failed: GET ", 0)) << d.LogText();
      EXPECT_TRUE(d.WaitForLog(expected, 0)) << d.LogText();
      break;
    case Endpoint::kTrackList:
      pl->tryDownloadPlaylist(true);
      EXPECT_TRUE(d.WaitForLog("dwonload pls read failed: GET ", 0)) << d.LogText();
      EXPECT_TRUE(d.WaitForLog(expected, 0)) << d.LogText();
      break;
    case Endpoint::kReport: {
      playTime entry;
      entry.TrackId = "100001";
      // The report call itself reports failure; the entry is built locally and never goes through
      // the played table.
      EXPECT_FALSE(d.fs().sendChunk(Context(), entry));
      EXPECT_TRUE(d.WaitForLog("http err: POST ", 0)) << d.LogText();
      EXPECT_TRUE(d.WaitForLog(expected, 0)) << d.LogText();
      break;
    }
  }
  // Whichever endpoint was hit, neither the catalogue nor the track list may change.
  EXPECT_EQ(CatalogueJson(d), catalogueBefore);
  EXPECT_EQ(TracksJson(*pl), tracksBefore);
  // The padding alone is longer than the limit, so a log that echoed the body would fail this
  // check.
  EXPECT_LT(d.LogText().size(), kSmallLimit) << "the answer was not copied into the log";
}

// The third argument turns each case's name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerSizeTest,
    ::testing::Values(SizeCase{"settings_announced", Endpoint::kSettings, true},
                      SizeCase{"settings_streamed", Endpoint::kSettings, false},
                      SizeCase{"catalogue_announced", Endpoint::kCatalogue, true},
                      SizeCase{"catalogue_streamed", Endpoint::kCatalogue, false},
                      SizeCase{"track_list_announced", Endpoint::kTrackList, true},
                      SizeCase{"track_list_streamed", Endpoint::kTrackList, false},
                      SizeCase{"report_announced", Endpoint::kReport, true},
                      SizeCase{"report_streamed", Endpoint::kReport, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The name is 65336 bytes; with the 50-byte JSON frame the body is 65386 bytes, 150 under the
// limit, so it must be accepted whole.
TEST(AnswerSizeTest, AnswerJustWithinTheLimitIsTaken) {
  Emulator emu;
  const std::string name(kSmallLimit - 200, 'n');
  emu.AddRule({{"path", "/api2/playlists/"},
               {"body", R"({"status":"ok","playlists":[{"id":"1","name":")" + name + "\"}]}"}});
  DriveOptions options = emu.Drive();
  options.maxAnswer = kSmallLimit;
  DriveFixture d(options);
  d.root().GetPlaylists();
  auto list = d.root().Playlists.Snapshot();
  ASSERT_EQ(list->size(), 1u) << d.LogText();
  EXPECT_EQ(Locked(*list->at(0), &zornPlaylistDir::Name), name);
}

// ---- time limits ----

struct SlowCase {
  const char* name;
  // The test adds path and body, so each case gives only its timing keys.
  json::Json rule;  // without "path"
  const char* logged;
};

void PrintTo(const SlowCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowCatalogueTest : public ::testing::TestWithParam<SlowCase> {};

// A catalogue that never comes, or trickles, ends the fetch at the request limit with the
// stored catalogue untouched, so the start-up goes on to mount.
TEST_P(SlowCatalogueTest, FetchEndsAtTheLimitAndKeepsTheStoredCatalogue) {
  Emulator emu;
  json::Json rule = GetParam().rule;
  // Every case hits the same catalogue path with the same 62-byte body; only the timing keys
  // differ.
  rule["path"] = "/api2/playlists/";
  rule["body"] = R"({"status":"ok","playlists":[{"id":"1"},{"id":"2"},{"id":"3"}]})";
  emu.AddRule(rule);
  DriveOptions options = emu.Drive();
  // A 300 ms limit: no_answer holds the headers for 5000 ms, and at 20 bytes/s about 6 of the 62
  // bytes arrive in time, so both cases must end by deadline.
  options.timing.requestLimit = 300ms;
  DriveFixture d(options);
  // A stored playlist gives the comparison below something to keep.
  d.AddPlaylist("31", 20, {"t1"});
  const std::string before = CatalogueJson(d);
  d.root().GetPlaylists();
  // The expected line differs by case: "failed" when no headers came, "read failed" when the body
  // was cut short.
  EXPECT_TRUE(d.WaitForLog(GetParam().logged, 0)) << d.LogText();
  EXPECT_TRUE(d.WaitForLog("context deadline exceeded", 0)) << d.LogText();
  EXPECT_EQ(CatalogueJson(d), before);
}

INSTANTIATE_TEST_SUITE_P(
    Slow, SlowCatalogueTest,
    ::testing::Values(SlowCase{"no_answer", {{"head_delay_ms", 5000}}, "allow check failed: GET "},
                      SlowCase{
                          "trickle", {{"bytes_per_second", 20}}, "allow check read failed: GET "}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SlowTrackListTest, FetchEndsAtTheLimitAndGivesTheTokenBack) {
  Emulator emu;
  // TrackListOf(3) trickled at 20 bytes/s cannot finish within the 300 ms limit set below.
  emu.AddRule({{"path", kListPath}, {"body", TrackListOf(3)}, {"bytes_per_second", 20}});
  DriveOptions options = emu.Drive();
  options.timing.requestLimit = 300ms;
  DriveFixture d(options);
  auto pl = KeptPlaylist(d, "1001", 20, {"t1"});
  const std::string before = TracksJson(*pl);
  pl->tryDownloadPlaylist(true);
  EXPECT_TRUE(d.WaitForLog("dwonload pls read failed: GET ", 0)) << d.LogText();
  EXPECT_EQ(TracksJson(*pl), before);
  // The fetch token was given back: the next fetch runs (and, the rule gone, succeeds).
  emu.Post("/_control/reset", json::Json::object());
  // This second fetch runs only if the first one released its fetch token when it timed out.
  pl->tryDownloadPlaylist(true);
  EXPECT_TRUE(d.WaitForLog("loaded: ", 0)) << d.LogText();
}

// ---- track lists cut to the count ----

TEST(TrackListCountTest, ListLongerThanTheCountIsCutToIt) {
  Emulator emu;
  // Fifty entries against a playlist count of 10.
  emu.AddRule({{"path", kListPath}, {"body", TrackListOf(50)}});
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "31", 10, {});
  pl->tryDownloadPlaylist(true);
  auto tracks = pl->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 10u) << d.LogText();
  // The list is cut at the end in answer order: x0 through x9 survive and x10 onward are dropped.
  EXPECT_EQ(tracks->front()->Id, "x0");
  EXPECT_EQ(tracks->back()->Id, "x9");
  EXPECT_TRUE(d.WaitForLog("track list of 50 entries cut to 10", 0)) << d.LogText();
  EXPECT_TRUE(d.WaitForLog("loaded: 10 tracks", 0)) << d.LogText();
}

TEST(TrackListCountTest, ListOfTheCountOrShorterIsTakenWhole) {
  Emulator emu;
  // Exactly the count: the boundary where no cut happens.
  emu.AddRule({{"path", kListPath}, {"body", TrackListOf(10)}});
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "31", 10, {});
  pl->tryDownloadPlaylist(true);
  EXPECT_EQ(pl->TracksSnapshot()->size(), 10u) << d.LogText();
  // Expects no "cut to" line at all.
  EXPECT_FALSE(d.WaitForLog("cut to", 0)) << d.LogText();
}

// ---- answers set only the service's fields ----

TEST(ServiceFieldsTest, CatalogueCannotKeepAPlaylistOrGiveItTracks) {
  Emulator emu;
  // Both spellings of the local fields appear, Download/Count/tracks and download/count/Tracks, so
  // neither spelling may set them from an answer.
  emu.AddRule({{"path", "/api2/playlists/"}, {"body", R"({"status":"ok","playlists":[
                  {"id":"31","name":"Kept","Download":false,"Count":0,"tracks":[]},
                  {"id":"32","name":"New","download":true,"count":100,
                   "Tracks":[{"id":"evil","title":"x","sizebyte":5}]}]})"}});
  DriveFixture d(emu.Drive());
  auto kept = d.AddPlaylist("31", 20, {"t1"});
  d.root().GetPlaylists();
  auto list = d.root().Playlists.Snapshot();
  ASSERT_EQ(list->size(), 2u) << d.LogText();
  // The existing object is kept in place, not replaced by one built from the answer.
  EXPECT_EQ(list->at(0), kept);
  EXPECT_EQ(Locked(*kept, &zornPlaylistDir::Name), "Kept");
  // Download and Count stay as the user left them although the answer sends false and 0.
  EXPECT_TRUE(kept->Download);  // the user's choice stays
  EXPECT_EQ(kept->Count, 20);
  EXPECT_EQ(kept->TracksSnapshot()->size(), 1u);
  EXPECT_EQ(Locked(*list->at(1), &zornPlaylistDir::Name), "New");
  EXPECT_FALSE(list->at(1)->Download);  // nobody asked to keep it
  EXPECT_EQ(list->at(1)->Count, 0);
  EXPECT_TRUE(list->at(1)->TracksSnapshot()->empty());
  // No "allow check" failure line, so the answer counted as good even though it carried these
  // fields.
  EXPECT_EQ(d.LogText().find("allow check"), std::string::npos) << d.LogText();
}

TEST(ServiceFieldsTest, TrackListCannotSetDisplayNameOrCachedSize) {
  Emulator emu;
  // The first entry carries a path-climbing Filename and a HeadSize of 999; the second uses
  // lower-case keys; all of these must be ignored.
  emu.AddRule({{"path", kListPath},
               {"body", R"([{"id":"t1","title":"One","Filename":"../../evil","HeadSize":999},
                            {"id":"t2","filename":"x","headsize":5}])"}});
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "31", 20, {"t1"});
  {
    auto first = pl->TracksSnapshot()->front();
    // Local values set under the track's own mutex, so any change after the refresh can only come
    // from the answer.
    MutexLock lock(first->mu);
    first->Filename = "000. A - One ().mp3";
    first->HeadSize = 700;
  }
  // No size is known for "t1": only the answer could change the 700 set above.
  pl->tryDownloadPlaylist(true);
  auto tracks = pl->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 2u) << d.LogText();
  EXPECT_EQ(tracks->at(0)->Title, "One");
  // The names are the drive's own, made by the refresh from the answer's fields.
  EXPECT_EQ(tracks->at(0)->Filename, "000.  - One ().mp3");
  // The answer's 999 is ignored.
  EXPECT_EQ(tracks->at(0)->HeadSize, 700);
  EXPECT_EQ(tracks->at(1)->Filename, "001.  -  ().mp3");
  // A new track starts with no cached size; the answer's headsize 5 is ignored.
  EXPECT_EQ(tracks->at(1)->HeadSize, 0);
}

// The capitalised fields that answers may not set are still read from the drive's own state file.
TEST(ServiceFieldsTest, StateFileStillRestoresTheLocalFields) {
  DriveFixture d;
  testing::WriteFile(d.fs().StatePath(), R"({"Playlists":{"playlists":[
    {"id":"31","Count":20,"Download":true,
     "Tracks":[{"id":"t1","Filename":"000. x.mp3","HeadSize":700}]}]}})");
  ASSERT_TRUE(d.fs().LoadFromDisk().ok());
  auto list = d.root().Playlists.Snapshot();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(list->at(0)->Download);
  EXPECT_EQ(list->at(0)->Count, 20);
  auto tracks = list->at(0)->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_EQ(tracks->at(0)->Filename, "000. x.mp3");
  EXPECT_EQ(tracks->at(0)->HeadSize, 700);
}

// ---- the token in addresses and answers ----

// A list address without "?" gets "&token=..." in its path; neither a failed transfer that
// names the address nor a broken answer brings the token into the log.
TEST(TokenInLogTest, ListAddressWithoutQueryNeverLogsTheToken) {
  // A distinctive token, so any copy of it in the log can be found.
  const std::string token = "tok-4b1d-path-token-77";
  // Closed run: the connection fails and the error names the full address. Open run: the
  // emulator's answer on this path fails to parse as JSON.
  for (bool closed : {true, false}) {
    // Optional so the emulator is started only in the open run.
    std::optional<Emulator> emu;
    testing::ClosingServer closing;
    DriveOptions options;
    if (closed) {
      options.apiHost = closing.Address();
    } else {
      emu.emplace();
      options = emu->Drive();
    }
    options.token = token;
    DriveFixture d(options);
    auto pl = KeptPlaylist(d, "31", 5, {});
    {
      MutexLock lock(pl->mu);
      // A path with no "?", so the token is appended to the path as "&token=" rather than sent as
      // a query.
      pl->Playlist = "/api2/tracks/";
    }
    pl->tryDownloadPlaylist(true);
    const std::string log = d.LogText();
    if (closed) {
      // The failed transfer names the address, whose path carried the token.
      EXPECT_NE(log.find("dwonload pls failed: GET https://127.0.0.1:"), std::string::npos) << log;
      // Shows where the token sat: replaced by [redacted], followed by count=5 from the playlist
      // and GEO=RU.
      EXPECT_NE(log.find("/api2/tracks/&token=[redacted]&count=5&GEO=RU"), std::string::npos)
          << log;
    } else {
      EXPECT_NE(log.find("dwonload pls json failed: "), std::string::npos) << log;
    }
    // In both runs the raw token appears nowhere in the log.
    EXPECT_EQ(log.find(token), std::string::npos) << log;
  }
}

TEST(TokenInLogTest, AnyLineNamingTheTokenHasItCutOut) {
  DriveOptions options;
  options.token = "tok-any-line-0042";
  DriveFixture d(options);
  // Second argument embeds the token between x and y, so redaction must work on substrings, not
  // only on whole arguments.
  ZLOG("a text {} with the token {} twice", options.token, "x" + options.token + "y");
  const std::string log = d.LogText();
  EXPECT_NE(log.find("a text [redacted] with the token x[redacted]y twice"), std::string::npos)
      << log;
}

// ---- texts that would forge log lines ----

TEST(LogForgeryTest, ServiceTextsCannotStartALineOfTheirOwn) {
  Emulator emu;
  // Text shaped like a real log line, so a raw newline before it would look like a genuine entry.
  const std::string forged = "2020/01/01 00:00:00 forged.cpp:1: chunk 7 sent ok";
  emu.AddRule(
      {{"path", "/api2/playlists/"},
       {"body", json::Json{{"status", "no"}, {"message", "bad\n" + forged + "\r\x1b[2K"}}.dump()}});
  emu.AddRule({{"path", kListPath}, {"body", "not json\n" + forged}});
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "31", 5, {});
  d.root().GetPlaylists();
  pl->tryDownloadPlaylist(true);
  const std::string log = d.LogText();
  // The newline is expected as the two characters backslash and n.
  EXPECT_NE(log.find("allow check status failed: bad\\n2020/01/01"), std::string::npos) << log;
  EXPECT_NE(log.find("\\r\\x1b[2K"), std::string::npos) << log;
  EXPECT_NE(log.find("dwonload pls json failed: "), std::string::npos) << log;
  // No raw newline may precede the forged text, and no raw CR or ESC may appear anywhere in the
  // log.
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// A track id is the service's text too; a download of one that is not a safe file name ends
// at once, and the line that says so must not start a forged line of its own.
TEST(LogForgeryTest, TrackIdsCannotStartALineOfTheirOwn) {
  Emulator emu;
  const std::string forged = "2020/01/01 00:00:00 forged.cpp:1: chunk 7 sent ok";
  DriveFixture d(emu.Drive());
  // A track id holding a newline and a forged line, so the download is refused and logs the id.
  auto pl = d.AddPlaylist("31", 5, {"t1\n" + forged});
  ASSERT_TRUE(testing::RunToEnd(pl));
  const std::string log = d.LogText();
  // Expects the "done download 0 " line.
  EXPECT_NE(log.find("done download 0 "), std::string::npos) << log;
  EXPECT_NE(log.find("t1\\n2020/01/01"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
}

// ---- smaller points ----

TEST(FolderNameTest, ControlCharactersAreDroppedFromFolderNames) {
  DriveFixture d;
  auto pl = d.AddPlaylist("31", 20, {});
  {
    MutexLock lock(pl->mu);
    // A newline, a tab, an ESC and a DEL mixed with printable text.
    pl->Name = "Line\nbreak\t\x1b[31mred\x7f";
  }
  std::vector<std::string> names;
  // Lists the root folder with the pattern "*" and collects every entry's name.
  ASSERT_TRUE(d.root()
                  .FindFiles(Context(), binding::FileInfo("\\", true), "*",
                             [&](const binding::NamedStat& e) {
                               names.push_back(e.Name);
                               return Status::Ok();
                             })
                  .ok());
  // Only the control bytes go; the printable "[31m" stays, and the "00. " prefix comes from the
  // playlist's position.
  EXPECT_EQ(names, std::vector<std::string>{"00. Linebreak[31mred"});
}

TEST(DownloadAddressTest, TrackIdIsPercentEncodedInThePath) {
  DriveFixture d;
  auto settings = std::make_shared<UserSettings>();
  settings->Uid = 15;
  settings->Format = "320";
  // Uid 15 appears as user=15 in the address below.
  d.root().Settings.store(settings);
  auto pl = d.AddPlaylist("31", 20, {"q?x=1#frag"});
  auto track = pl->TracksSnapshot()->front();
  // Server "3" picks host n3 in the expected address.
  track->Srv = "3";
  Result<std::string> url = track->getUrl();
  ASSERT_TRUE(url.ok()) << url.status().ToString();
  // The id's ?, = and # become %3F, %3D and %23, so they cannot start a query or a fragment.
  EXPECT_EQ(url.value(),
            "https://n3.zornet.localhost:9/download/q%3Fx%3D1%23frag"
            "?user=15&format=mp3&country-code=RU");
}

TEST(DownloadAddressTest, PathSegmentEscapeKeepsOnlyUnreservedBytes) {
  // Letters, digits and -_.~ pass unchanged.
  EXPECT_EQ(http::PathSegmentEscape("Ab9-_.~"), "Ab9-_.~");
  // Everything else, /, % and + included, becomes %XX with upper-case hex.
  EXPECT_EQ(http::PathSegmentEscape("a b/c?d#e%f+"), "a%20b%2Fc%3Fd%23e%25f%2B");
  // Each byte of a multi-byte sequence is escaped on its own.
  EXPECT_EQ(http::PathSegmentEscape("\xd1\x91"), "%D1%91");
}

struct CountCase {
  const char* name;
  int64_t count;
  bool applied;
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CommandCountTest, CountOutsideTheRangeIsRefusedWithALogLine) {
  const CountCase& c = GetParam();
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 0, {});
  EXPECT_TRUE(
      d.fs().ApplyCommandLine(R"({"download":"42","count":)" + std::to_string(c.count) + "}"));
  EXPECT_EQ(pl->Download.load(), c.applied);
  // A refused count leaves both Download and Count at their starting values.
  EXPECT_EQ(pl->Count.load(), c.applied ? c.count : 0);
  const bool refused = d.LogText().find("message refused: count") != std::string::npos;
  EXPECT_EQ(refused, !c.applied) << d.LogText();
}

// The bounds are -1 and 10001 refused, 10000 accepted, and INT64_MAX refused, so a huge value
// cannot wrap around into the range.
INSTANTIATE_TEST_SUITE_P(Counts, CommandCountTest,
                         ::testing::Values(CountCase{"negative", -1, false},
                                           CountCase{"above_limit", 10001, false},
                                           CountCase{"huge", INT64_MAX, false},
                                           CountCase{"limit", 10000, true},
                                           CountCase{"usual", 20, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- private files ----

TEST(PrivateFilesTest, DownloadedCacheFileAndStateFileAreTheUsersAlone) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  auto settings = std::make_shared<UserSettings>();
  // The uid comes from the emulator's demo token, so its downloads succeed and produce real cache
  // files.
  settings->Uid = testing::UidOfToken(emu, emu.demoToken);
  settings->Format = "320";
  d.root().Settings.store(settings);
  auto pl = KeptPlaylist(d, "1001", 2, {});
  pl->tryDownloadPlaylist(true);
  auto tracks = pl->TracksSnapshot();
  ASSERT_FALSE(tracks->empty()) << d.LogText();
  ASSERT_TRUE(testing::RunToEnd(pl)) << d.LogText();
  for (const auto& track : *tracks) {
    struct stat st;
    // lstat checks the file at the cache path itself, not anything a link there points to.
    ASSERT_EQ(::lstat((d.storage() + "/" + track->Id.str()).c_str(), &st), 0) << d.LogText();
    EXPECT_GT(st.st_size, 0);
    // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, so only
    // owner read/write passes.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << track->Id;
  }
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  struct stat st;
  ASSERT_EQ(::stat(d.fs().StatePath().c_str(), &st), 0);
  // The state file written by SaveToDisk must also be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PrivateFilesTest, LinkInPlaceOfACacheFileIsNeitherReadNorWritten) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  testing::TempDir elsewhere;
  const std::string target = elsewhere.path() + "/target";
  // A file outside the storage with known contents, to show it is neither read nor overwritten.
  testing::WriteFile(target, "not a track");
  auto settings = std::make_shared<UserSettings>();
  settings->Uid = testing::UidOfToken(emu, emu.demoToken);
  settings->Format = "320";
  d.root().Settings.store(settings);
  auto pl = KeptPlaylist(d, "1001", 1, {});
  pl->tryDownloadPlaylist(true);
  auto tracks = pl->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 1u) << d.LogText();
  auto track = tracks->front();
  const std::string cache = d.storage() + "/" + track->Id.str();
  // The link replaces the cache file before any download creates it.
  ASSERT_EQ(::symlink(target.c_str(), cache.c_str()), 0);

  char buf[64];
  // A read through the drive must fail rather than follow the link.
  binding::IoResult read = track->ReadFile(Context(), binding::FileInfo("\\00. x\\000. t"), buf, 0);
  EXPECT_FALSE(read.status.ok());
  ASSERT_TRUE(testing::RunToEnd(pl)) << d.LogText();
  EXPECT_TRUE(d.WaitForLog("create file failed: ", 0)) << d.LogText();
  // After the download has run, the link target still holds its original text.
  EXPECT_EQ(testing::ReadFile(target), "not a track");
}

}  // namespace
}  // namespace zorn
