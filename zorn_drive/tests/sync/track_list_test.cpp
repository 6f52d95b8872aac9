// Track-list fetches against the emulator over HTTPS: the overlay on the track records,
// the freshness rule, the one-slot fetch token, refused list addresses and failures.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "service_calls_support.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

// Whether the track holds its cache file open for reads.
bool HasOpenCache(const zornFile& track) {
  // Reads openCache under the track's own mutex, the same lock the tests take when they set it, so
  // the check does not race a refresh that replaces or drops the file.
  MutexLock lock(track.mu);
  return track.openCache.valid();
}

using namespace std::chrono_literals;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::KeptPlaylist;
using testing::kListPath;
using testing::Synced;
using testing::TrackIds;

// Makes the emulator answer the list path with this body and status (200 unless given); a test
// adds it before it builds the drive, so the first fetch already gets it.
void ReplaceList(Emulator& emu, const std::string& body, int status = 200) {
  emu.AddRule({{"path", kListPath}, {"body", body}, {"status", status}});
}

// Counts the list fetches the emulator has seen so far; the tests compare it before and after a
// trigger to tell whether that trigger fetched.
size_t ListRequests(Emulator& emu) {
  return emu.Requests(kListPath).size();
}

// Writes the shared size table as a writer under saveMu; a size set here is what a record whose id
// is new to its slot takes after a refresh.
void SetSize(DriveFixture& d, const std::string& id, int64_t size) {
  WriterLock lock(d.fs().saveMu);
  d.root().SizesCache[id] = size;
}

// Writes a small file into the drive's storage and opens it read-only, so a track can hold a real
// descriptor that a refresh must either keep or drop.
UniqueFd OpenSomeFile(DriveFixture& d, const std::string& name) {
  testing::WriteFile(d.storage() + "/" + name, "cached");
  return UniqueFd(::open((d.storage() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(TrackListTest, EmulatorListFillsRecordsAndRequestCarriesCountAndToken) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "1001", 20, {});
  // A forced fetch that returns only after the list is applied, so the records can be checked
  // right away.
  pl->tryDownloadPlaylist(true);

  auto tracks = pl->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 20u);
  EXPECT_EQ(tracks->front()->Id, "100001");
  EXPECT_EQ(tracks->back()->Id, "100020");
  for (const auto& t : *tracks) {
    EXPECT_EQ(t->Playlist, "1001");
    EXPECT_FALSE(t->Title.empty());
    EXPECT_FALSE(t->Srv.empty());
    EXPECT_GT(t->Sizebyte, 0);
  }
  EXPECT_TRUE(Synced(*pl));
  EXPECT_NE(d.LogText().find("loaded: 20 tracks"), std::string::npos) << d.LogText();

  auto requests = emu.Requests(kListPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  // The query must carry the id, the token, the count and GEO in exactly this order; the
  // emulator's playlist 1001 at count 20 answers ids 100001 to 100020.
  EXPECT_EQ(requests[0]["query"], "id=1001&token=" + emu.demoToken + "&count=20&GEO=RU");
}

TEST(TrackListTest, PlaylistIdAndKnownSizesAreSetOnEveryTrack) {
  Emulator emu;
  // The first record names another playlist, which the overlay must overwrite with the playlist's
  // own id.
  ReplaceList(emu, R"([{"id":"a","playlist":"elsewhere"},{"id":"b"},{"id":"c"}])");
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "77", 20, {"a"});
  SetSize(d, "b", 4242);
  // A size for an id the answer does not list must land on no record.
  SetSize(d, "unlisted", 1);
  pl->tryDownloadPlaylist(true);

  auto tracks = pl->TracksSnapshot();
  ASSERT_EQ(TrackIds(*pl), (std::vector<std::string>{"a", "b", "c"}));
  for (const auto& t : *tracks) EXPECT_EQ(t->Playlist, "77") << t->Id;
  // "a" was already in slot 0 with the same id, so it keeps its own size of 0 rather than looking
  // one up; only "b", new to its slot, takes 4242.
  EXPECT_EQ(tracks->at(0)->HeadSize, 0);
  EXPECT_EQ(tracks->at(1)->HeadSize, 4242) << "a new record takes its size from SizesCache";
  EXPECT_EQ(tracks->at(2)->HeadSize, 0);
}

TEST(TrackListTest, RecordWhoseIdChangesDropsItsOpenCacheFileAndSize) {
  Emulator emu;
  // Slot 0 keeps id t1, slots 1 and 2 change from t2 and t3 to t9 and t8, and t4 is appended as a
  // fourth record.
  ReplaceList(emu, R"([{"id":"t1","title":"Same"},{"id":"t9"},{"id":"t8"},{"id":"t4"}])");
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "77", 20, {"t1", "t2", "t3"});
  auto before = pl->TracksSnapshot();
  for (size_t i = 0; i < before->size(); ++i) {
    auto& t = *before->at(i);
    MutexLock lock(t.mu);
    // Each old record gets an open cache file, a size of 500 plus its index and a name, so what
    // the refresh keeps or resets is visible per slot.
    t.openCache = OpenSomeFile(d, t.Id.str());
    t.HeadSize = 500 + static_cast<int64_t>(i);
    t.Filename = "00" + std::to_string(i) + " old.flac";
  }
  SetSize(d, "t8", 8888);
  pl->tryDownloadPlaylist(true);

  auto after = pl->TracksSnapshot();
  ASSERT_EQ(TrackIds(*pl), (std::vector<std::string>{"t1", "t9", "t8", "t4"}));
  // The first three record objects are reused in place: records are matched by position, not by
  // id.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(after->at(i), before->at(i)) << "matched by position";
  const zornFile& same = *after->at(0);
  EXPECT_EQ(same.Title, "Same");
  EXPECT_TRUE(HasOpenCache(same));
  // The same id in the same slot keeps its open file and its size of 500, while its title takes
  // the new value.
  EXPECT_EQ(same.HeadSize, 500);
  const zornFile& changed = *after->at(1);
  EXPECT_FALSE(HasOpenCache(changed));
  // t9 is in no size table, so the changed slot ends with size 0 and no open file.
  EXPECT_EQ(changed.HeadSize, 0);
  // Named anew by the refresh: the old track's name must not open another track.
  EXPECT_EQ(changed.Filename, "001.  -  ().mp3");
  const zornFile& known = *after->at(2);
  EXPECT_FALSE(HasOpenCache(known));
  // t8 takes 8888 from SizesCache because its id is new to that slot, even though the slot's
  // object is reused.
  EXPECT_EQ(known.HeadSize, 8888);
}

class EmptyAnswerTest : public ::testing::TestWithParam<const char*> {};

// Both "[]" and "null" count as an empty list: the playlist is emptied and synced, and a removed
// track's cache file is deleted unless another playlist, here 78, still lists its id.
TEST_P(EmptyAnswerTest, EmptiesListLogsZeroAndCleansUnsharedCacheFiles) {
  Emulator emu;
  ReplaceList(emu, GetParam());
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "77", 20, {"only", "shared"});
  d.AddPlaylist("78", 10, {"shared"});
  for (auto id : {"only", "shared"}) testing::WriteFile(d.storage() + "/" + id, "x");
  pl->tryDownloadPlaylist(true);

  EXPECT_TRUE(pl->TracksSnapshot()->empty());
  EXPECT_TRUE(Synced(*pl));
  EXPECT_NE(d.LogText().find("loaded: 0 tracks"), std::string::npos) << d.LogText();
  EXPECT_FALSE(testing::Exists(d.storage() + "/only"));
  EXPECT_TRUE(testing::Exists(d.storage() + "/shared"));
}

INSTANTIATE_TEST_SUITE_P(Answers, EmptyAnswerTest, ::testing::Values("[]", "null"),
                         [](const auto& caseInfo) {
                           // "[]" is the first value, so index 0 is named empty_array.
                           return std::string(caseInfo.index == 0 ? "empty_array" : "null");
                         });

// Answers reported as a decoding failure: nothing after the overlay runs, and the next
// trigger fetches again even with update off.
struct RefusedCase {
  // Shown by PrintTo and used as the test name suffix.
  const char* name;
  const char* body;       // null: the emulator's own answer for an unlisted playlist
  const char* listAfter;  // "unchanged" or the ids after the overlay, joined by ","
};

// Test names and failure messages show the case by its name.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedListTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedListTest, IsLoggedLeavesLastSyncAndNextTriggerFetches) {
  const RefusedCase& c = GetParam();
  Emulator emu;
  if (c.body) ReplaceList(emu, c.body);
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "4242", 20, {"t1", "t2", "t3"});  // not in the demo catalogue
  // n1 has a known size, yet in the wrong-typed case its record ends at 0: the step that takes
  // sizes from SizesCache comes after the overlay and is skipped on a refusal.
  SetSize(d, "n1", 999);
  auto before = pl->TracksSnapshot();
  pl->tryDownloadPlaylist(true);

  const std::string log = d.LogText();
  // A refusal is logged as a JSON failure and no "loaded:" line follows it.
  EXPECT_NE(log.find("dwonload pls json failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("loaded:"), std::string::npos) << log;
  EXPECT_FALSE(Synced(*pl));
  // Bodies that fail before any record is touched leave the very same snapshot pointer; only the
  // wrong-typed case reaches the overlay and changes the list.
  if (std::string(c.listAfter) == "unchanged") {
    EXPECT_EQ(pl->TracksSnapshot(), before);
  } else {
    std::string joined;
    for (const auto& id : TrackIds(*pl)) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(joined, c.listAfter);
    // Slot 0's object is reused by position even though its id changed from t1 to n1.
    EXPECT_EQ(pl->TracksSnapshot()->at(0), before->at(0));
    EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, 0) << "sizes are not restored";
  }

  // Update is off, yet this fetches again, because a refused answer left the list unsynced.
  pl->tryDownloadPlaylist(false);
  EXPECT_EQ(ListRequests(emu), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedListTest,
    ::testing::Values(
        RefusedCase{"error_object", nullptr, "unchanged"},
        RefusedCase{"not_json", "<html><body>502</body></html>", "unchanged"},
        RefusedCase{"object_with_list_inside", R"({"tracks":[{"id":"n1"}]})", "unchanged"},
        RefusedCase{"wrong_typed_field", R"([{"id":"n1","title":5},{"id":"n2","sizebyte":"big"}])",
                    "n1,n2"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A field of the wrong type keeps its old value, while the other fields of the same record take
// the new ones.
TEST(TrackListTest, WrongTypedFieldKeepsThatFieldAndAppliesTheRest) {
  Emulator emu;
  ReplaceList(emu, R"([{"id":"t1","title":5,"artist":"New"}])");
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "77", 20, {"t1"});
  auto track = pl->TracksSnapshot()->at(0);
  track->Title = "Old";
  pl->tryDownloadPlaylist(true);
  EXPECT_EQ(track->Title, "Old");
  EXPECT_EQ(track->Artist, "New");
}

TEST(TrackListTest, ListYoungerThanFreshnessIsKeptUnlessUpdateIsOn) {
  Emulator emu;
  testing::ManualClock clock;  // moves only when the test moves it
  DriveOptions options = emu.Drive();
  options.clock = clock.Source();
  // The period is read from the options, so the test follows whatever freshness the drive is built
  // with.
  const auto freshness = options.timing.listFreshness;
  DriveFixture d(options);
  auto pl = KeptPlaylist(d, "1001", 10, {});

  pl->tryDownloadPlaylist(false);  // never synced: fetches although update is off
  EXPECT_EQ(ListRequests(emu), 1u);
  // Update off and the list just fetched: it is fresh, so no request is made.
  pl->tryDownloadPlaylist(false);
  EXPECT_EQ(ListRequests(emu), 1u);
  // Update on fetches regardless of age.
  pl->tryDownloadPlaylist(true);
  EXPECT_EQ(ListRequests(emu), 2u);
  clock.Advance(freshness);  // exactly as old as the period: still fresh
  pl->tryDownloadPlaylist(false);
  EXPECT_EQ(ListRequests(emu), 2u);
  clock.Advance(1ms);  // older than the period
  pl->tryDownloadPlaylist(false);
  EXPECT_EQ(ListRequests(emu), 3u);
  // That fetch made the list young again.
  pl->tryDownloadPlaylist(false);
  EXPECT_EQ(ListRequests(emu), 3u);
}

// A playlist with Download off must not fetch even when forced, while a kept one asked the same
// way does.
TEST(TrackListTest, PlaylistNotKeptIsNotFetched) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "1001", 10, {});
  pl->Download = false;
  pl->GetTracks(true);
  auto kept = KeptPlaylist(d, "1002", 12, {});
  kept->GetTracks(true);  // the same kind of task, for a kept playlist, as the yardstick
  // Waiting for the kept playlist's log line gives the unkept one's task, asked for first, the
  // same time to run; then only the 1002 request may exist.
  ASSERT_TRUE(d.WaitForLog("loaded: 12 tracks"));
  auto requests = emu.Requests(kListPath);
  ASSERT_EQ(requests.size(), 1u);
  // rfind from position 0 is a prefix test: the query must start with id=1002.
  EXPECT_EQ(requests[0]["query"].get<std::string>().rfind("id=1002&", 0), 0u);
  EXPECT_TRUE(pl->TracksSnapshot()->empty());
}

// A sync command while a fetch of the same list runs is neither dropped nor queued behind
// it with a wait: it is remembered, and its count is fetched as soon as that fetch ends.
TEST(TrackListTest, SecondForcedFetchDuringASlowOneIsFetchedWhenItEnds) {
  Emulator emu;
  // Holds the head of the first list answer for four seconds, once, so the second ask arrives
  // while that fetch is still running.
  emu.AddRule({{"path", kListPath}, {"head_delay_ms", 4000}, {"times", 1}});
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "1001", 20, {});

  std::atomic<bool> slowDone{false};
  std::thread slow([&] {
    pl->tryDownloadPlaylist(true);
    slowDone = true;
  });
  // Polls for up to about five seconds, 500 times 10 ms, until the slow request has reached the
  // emulator.
  for (int i = 0; i < 500 && ListRequests(emu) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ListRequests(emu), 1u);

  pl->Count = 50;  // a sync command meanwhile: its count must reach the service
  // The one-slot fetch token is taken by the slow fetch, so this ask only records that another
  // fetch is wanted and returns.
  pl->tryDownloadPlaylist(true);
  EXPECT_FALSE(slowDone) << "the second ask returns at once; it does not wait for the first";
  EXPECT_EQ(ListRequests(emu), 1u);
  EXPECT_EQ(d.LogText().find("dwonload pls"), std::string::npos) << "nothing to log";

  slow.join();  // the slow fetch, then the one asked for meanwhile
  auto requests = emu.Requests(kListPath);
  ASSERT_EQ(requests.size(), 2u);
  // The remembered fetch reads the count at the moment it runs, so it asks for 50, not 20.
  EXPECT_EQ(requests[1]["query"], "id=1001&token=" + emu.demoToken + "&count=50&GEO=RU");
  EXPECT_EQ(pl->TracksSnapshot()->size(), 50u);
  pl->tryDownloadPlaylist(true);  // the token was given back
  EXPECT_EQ(ListRequests(emu), 3u);
}

TEST(TrackListTest, SuccessfulFetchStartsADownloadRunWhenNoneIsActive) {
  Emulator emu;
  // The run itself is tested elsewhere; here its downloads are refused at once.
  emu.AddRule({{"path", "/download/*"}, {"status", 404}, {"body", "gone"}});
  DriveFixture d(emu.Drive());
  auto settings = std::make_shared<UserSettings>();
  settings->Uid = testing::UidOfToken(emu, emu.demoToken);
  settings->Format = "flac";
  d.root().Settings.store(settings);
  auto pl = KeptPlaylist(d, "1003", 10, {});
  {
    MutexLock lock(pl->mu);
    // With no run recorded, the playlist is in the state where a successful fetch starts a
    // download run.
    pl->Downloading.reset();
  }
  pl->tryDownloadPlaylist(true);
  bool asked = false;
  // Polls for up to about ten seconds for any service request whose path starts with /download/.
  for (int i = 0; i < 1000 && !asked; ++i) {
    for (const auto& r : testing::ServiceRequests(emu))
      asked = asked || r.value("path", "").rfind("/download/", 0) == 0;
    if (!asked) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(asked) << d.LogText();
  // The run ends by itself (every download refused) and forgets itself.
  bool ended = false;
  // Downloading is read under the playlist's mutex; it becomes empty again once the run has ended.
  for (int i = 0; i < 1000 && !ended; ++i) {
    {
      MutexLock lock(pl->mu);
      ended = !pl->Downloading.has_value();
    }
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
}

// List addresses that would not be a path on the API host.
class ForeignAddressTest : public ::testing::TestWithParam<const char*> {};

// Each address would send the request, and the token with it, somewhere other than a path on the
// API host; the fetch is refused with no request made and no token logged.
TEST_P(ForeignAddressTest, IsNotFetchedAndSaysSo) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "1001", 20, {"t1"});
  {
    MutexLock lock(pl->mu);
    pl->Playlist = GetParam();
  }
  auto before = pl->TracksSnapshot();
  pl->tryDownloadPlaylist(true);

  const std::string log = d.LogText();
  EXPECT_NE(log.find("not fetched"), std::string::npos) << log;
  EXPECT_EQ(log.find(emu.demoToken), std::string::npos) << log;
  EXPECT_TRUE(testing::ServiceRequests(emu).empty());
  EXPECT_EQ(pl->TracksSnapshot(), before);
  EXPECT_FALSE(Synced(*pl));
  // The token is back: a proper address fetches at once.
  {
    MutexLock lock(pl->mu);
    // A path under the list path is accepted, and because the refusal gave the fetch token back,
    // this forced ask fetches at once.
    pl->Playlist = std::string(kListPath) + "?id=1001";
  }
  pl->tryDownloadPlaylist(true);
  EXPECT_EQ(ListRequests(emu), 1u);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ForeignAddressTest,
                         ::testing::Values("@evil.example/x?id=1", ".evil.example/x?id=1",
                                           "evil.example/x?id=1", ":8443/x?id=1", ""),
                         [](const auto& caseInfo) {
                           // Cases are named by index, since the addresses hold characters that
                           // test names may not contain.
                           return "case_" + std::to_string(caseInfo.index);
                         });

TEST(TrackListTest, TransportFailuresAreLoggedAndLeaveTheList) {
  Emulator emu;
  // The body is 302 bytes but the connection drops after 20, so the fetch fails while reading the
  // body and is logged as a read failure.
  emu.AddRule({{"path", kListPath},
               {"body", "[" + std::string(300, ' ') + "]"},
               {"drop_after_bytes", 20},
               {"times", 1}});
  DriveFixture d(emu.Drive());
  auto pl = KeptPlaylist(d, "1001", 20, {"t1"});
  auto before = pl->TracksSnapshot();
  pl->tryDownloadPlaylist(true);
  EXPECT_TRUE(d.WaitForLog("dwonload pls read failed: GET ", 0)) << d.LogText();
  EXPECT_EQ(pl->TracksSnapshot(), before);
  EXPECT_FALSE(Synced(*pl));

  // A port that refuses connections gives the other kind of failure, no answer at all, logged
  // without the word "read".
  testing::RefusingPort refusing;
  DriveOptions options;
  options.apiHost = refusing.Address();
  DriveFixture offline(options);
  auto other = KeptPlaylist(offline, "1001", 20, {"t1"});
  other->tryDownloadPlaylist(true);
  EXPECT_TRUE(offline.WaitForLog("dwonload pls failed: GET ", 0)) << offline.LogText();
  EXPECT_FALSE(Synced(*other));
}

// Every call fails, in every way the service can fail: no log line names the token.
TEST(TokenTest, NoLogLineNamesTheTokenWhenEveryCallFails) {
  // A distinctive token lets a plain search of the log find any line that names it.
  const std::string token = "never-logged-token-31337";
  {
    testing::RefusingPort refusing;
    DriveOptions options;
    options.apiHost = refusing.Address();
    options.token = token;
    DriveFixture d(options);
    auto pl = KeptPlaylist(d, "1001", 20, {});
    EXPECT_FALSE(d.fs().LoadSettings());
    d.root().GetPlaylists();
    pl->tryDownloadPlaylist(true);
    const std::string log = d.LogText();
    // Each of the three calls, settings, the allow check and the list, logged its own failure
    // although none could connect.
    for (auto line : {"cannot load settings", "allow check failed: ", "dwonload pls failed: "})
      EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
  }
  {
    Emulator emu;
    // Error pages that echo the request's address, as some servers do.
    const std::string echo = "<html>Not found: " + std::string(kListPath) +
                             "?id=1001&token=" + token + "&count=20&GEO=RU</html>";
    // The settings answer is cut off after 10 of its 200 bytes.
    emu.AddRule({{"path", "/api2/zorn_drive_win"},
                 {"body", std::string(200, 'x')},
                 {"drop_after_bytes", 10}});
    // The playlists answer is a JSON string left unterminated with the token inside it, returned
    // with status 500.
    emu.AddRule({{"path", "/api2/playlists/"}, {"body", "\"" + token}, {"status", 500}});
    // The list's error page repeats the whole request address, token included.
    emu.AddRule({{"path", kListPath}, {"body", echo}, {"status", 404}});
    DriveOptions options = emu.Drive();
    options.token = token;
    DriveFixture d(options);
    auto pl = KeptPlaylist(d, "1001", 20, {});
    EXPECT_FALSE(d.fs().LoadSettings());
    d.root().GetPlaylists();
    pl->tryDownloadPlaylist(true);
    const std::string log = d.LogText();
    for (auto line :
         {"cannot read settings", "allow check json failed: ", "dwonload pls json failed: "})
      EXPECT_NE(log.find(line), std::string::npos) << line;
    // The error body still reaches the log, but with the token left out of it.
    EXPECT_NE(log.find("Not found: "), std::string::npos) << "the body is still logged";
    EXPECT_EQ(log.find(token), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace zorn
