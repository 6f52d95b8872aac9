// Network faults against every service call of the drive, as one table: each call (the
// settings request, the catalogue, a track list, a track download, a listening report)
// meets each fault (no connection, a body cut short, answers slower than the call's limit,
// a peer gone silent, an error page, garbage, wrong-typed JSON, a huge body, no
// Content-Length, an error status with a good body). Every case checks what the call
// keeps, what it logs, that the token stays out of the log, that nothing incomplete is
// stored, and that the call returns.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <ostream>
#include <shared_mutex>
#include <thread>

#include "network_faults_support.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::CallBounded;
using testing::CountInLog;
using testing::DriveFixture;
using testing::Emulator;
using testing::Endpoint;
using testing::Fault;
using testing::FaultCase;
using testing::Locked;
using testing::Synced;
using testing::TrackIds;
using testing::WaitUntil;

constexpr auto kCallLimit = 30s;  // far beyond any answer here; only a hang reaches it

// ---- settings -------------------------------------------------------------------------

void CheckSettings(const FaultCase& c, testing::FaultBench& b) {
  DriveFixture& d = b.Drive();
  auto stored = std::make_shared<UserSettings>();
  stored->Uid = b.demo.uid;
  stored->Format = "wav";
  d.root().Settings.store(stored);
  // A playlist the service lists, last: its choices must follow its id there.
  const std::string keptId = b.demo.catalogue.back();
  auto kept = d.AddPlaylist(keptId, 20, {"t1"});

  std::optional<bool> loaded = CallBounded([&] { return d.fs().LoadSettings(); }, kCallLimit);
  ASSERT_TRUE(loaded) << "the settings request did not return";
  EXPECT_EQ(*loaded, c.accepted);
  auto now = d.root().Settings.load();
  if (c.accepted) {
    ASSERT_NE(now, stored);
    EXPECT_EQ(now->Uid, b.demo.uid);
    EXPECT_EQ(now->Format, b.demo.format);
  } else {
    EXPECT_EQ(now, stored) << "a failed load keeps the stored settings";
  }
  // The same user either way: the catalogue stays.
  ASSERT_EQ(d.root().Playlists.Snapshot()->size(), 1u);
  EXPECT_EQ(d.root().Playlists.Snapshot()->front(), kept);
  EXPECT_TRUE(d.TakeOutputLines().empty()) << "no notice for a failure that is not fatal";
}

// ---- catalogue ------------------------------------------------------------------------

std::vector<std::string> CatalogueIds(DriveFixture& d) {
  std::vector<std::string> ids;
  const auto playlists = d.root().Playlists.Snapshot();
  for (const auto& pl : *playlists) ids.push_back(pl->CurrentId());
  return ids;
}

void CheckCatalogue(const FaultCase& c, testing::FaultBench& b) {
  DriveFixture& d = b.Drive();
  // A playlist the service lists, last: its choices must follow its id there.
  const std::string keptId = b.demo.catalogue.back();
  auto kept = d.AddPlaylist(keptId, 20, {"t1"});
  {
    MutexLock lock(d.root().Playlists.mu);
    d.root().Playlists.Status = "stored";
  }
  auto before = d.root().Playlists.Snapshot();

  ASSERT_TRUE(CallBounded([&] { return (d.root().GetPlaylists(), true); }, kCallLimit))
      << "the catalogue fetch did not return";
  std::string status;
  {
    MutexLock lock(d.root().Playlists.mu);
    status = d.root().Playlists.Status;
  }
  if (c.accepted) {
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(CatalogueIds(d), b.demo.catalogue);
    // Choices stay with their playlist's id.
    EXPECT_EQ(d.root().Playlists.Snapshot()->back(), kept);
    EXPECT_TRUE(kept->Download);
    EXPECT_EQ(kept->Count, 20);
  } else {
    EXPECT_EQ(status, "stored");
    EXPECT_EQ(d.root().Playlists.Snapshot(), before) << "the stored catalogue stays whole";
    EXPECT_EQ(Locked(*kept, &zornPlaylistDir::Name), "Playlist " + keptId);
    EXPECT_TRUE(kept->Download);
  }
}

// ---- track list -----------------------------------------------------------------------

void CheckTrackList(const FaultCase& c, testing::FaultBench& b) {
  DriveFixture& d = b.Drive();
  auto pl =
      d.AddPlaylist(b.demo.playlist, static_cast<int64_t>(b.demo.tracks.size()), {"old1", "old2"});
  {
    MutexLock lock(pl->mu);
    pl->Playlist = std::string(testing::kTrackListPath) + "?id=" + b.demo.playlist;
    pl->Downloading = Context();  // a run is active: the fetch starts none
  }
  auto before = pl->TracksSnapshot();

  ASSERT_TRUE(CallBounded([&] { return (pl->tryDownloadPlaylist(true), true); }, kCallLimit))
      << "the track-list fetch did not return";
  if (c.accepted) {
    EXPECT_EQ(TrackIds(*pl), b.demo.tracks);
    EXPECT_TRUE(Synced(*pl));
    const auto tracks = pl->TracksSnapshot();
    for (const auto& t : *tracks) EXPECT_EQ(t->Playlist, b.demo.playlist);
    return;
  }
  EXPECT_EQ(pl->TracksSnapshot(), before) << "the list stays whole";
  EXPECT_FALSE(Synced(*pl)) << "a failed fetch leaves the list due for the next trigger";
  if (c.fault == Fault::kRefused) return;
  // The next trigger, even one that only asks for a stale list, fetches again.
  ASSERT_TRUE(CallBounded([&] { return (pl->tryDownloadPlaylist(false), true); }, kCallLimit));
  EXPECT_EQ(TrackIds(*pl), b.demo.tracks);
  EXPECT_TRUE(Synced(*pl));
}

// ---- track download -------------------------------------------------------------------

using testing::FileSize;

// The run's own rule for a complete cache file.
bool Complete(const std::string& path, const zornFile& track) {
  int64_t size = FileSize(path);
  return size > 0 && size == track.HeadSize;
}

void CheckDownload(const FaultCase& c, testing::FaultBench& b) {
  DriveFixture& d = b.Drive();
  auto settings = std::make_shared<UserSettings>();
  settings->Uid = b.demo.uid;
  settings->Format = b.demo.format;
  d.root().Settings.store(settings);
  auto pl = d.AddPlaylist("P", 10, {testing::kMediaTrack});
  auto track = pl->TracksSnapshot()->front();
  track->Srv = "3,7";
  track->FileFormat = "WAV";
  const std::string cache = d.storage() + "/" + testing::kMediaTrack;

  ASSERT_TRUE(testing::RunToEnd(pl, kCallLimit)) << "the download run did not end";
  const std::string whole = b.MediaBody(c.fault);
  if (c.accepted) {
    EXPECT_EQ(testing::ReadFile(cache), whole) << "the cache holds the body as it was sent";
    // Without a Content-Length the size is unknown: the file is never taken as complete.
    const bool announced = c.fault != Fault::kNoContentLength;
    EXPECT_EQ(track->HeadSize, announced ? static_cast<int64_t>(whole.size()) : 0);
    EXPECT_EQ(Complete(cache, *track), announced);
    return;
  }
  if (c.fault == Fault::kRefused || c.fault == Fault::kDroppedWithoutLength) {
    // Refused at every try, or cut where nothing tells a cut from the end.
    EXPECT_FALSE(Complete(cache, *track)) << "a cache file not received whole is not complete";
    EXPECT_EQ(track->HeadSize, 0);
    if (c.fault == Fault::kRefused) return;
  } else {
    // A fault of one answer: the run's retry (at once after bytes, after its back-off
    // without) brings the track whole.
    EXPECT_NE(d.LogText().find("download retry 1/5 "), std::string::npos) << d.LogText();
    EXPECT_EQ(testing::ReadFile(cache), b.MediaBody(Fault::kNone));
    EXPECT_TRUE(Complete(cache, *track));
    return;
  }
  // The next run downloads the track again, whole this time.
  ASSERT_TRUE(testing::RunToEnd(pl, kCallLimit));
  EXPECT_EQ(testing::ReadFile(cache), b.MediaBody(Fault::kNone));
  EXPECT_TRUE(Complete(cache, *track));
}

// ---- listening report -----------------------------------------------------------------

void CheckReport(const FaultCase& c, testing::FaultBench& b) {
  DriveFixture& d = b.Drive();
  const std::string id = testing::kMediaTrack;
  auto entry = [&]() -> bool {
    ReaderLock lock(d.fs().saveMu);
    return d.root().Played.count(id) != 0;
  };
  {
    WriterLock lock(d.fs().saveMu);
    auto start = std::chrono::system_clock::now() - 60s;
    d.root().Played[id] = std::make_shared<playTime>(playTime{id, start, start + 40s, 100, 50});
  }
  b.StartReportTask();
  const std::string failed = "chunk " + id + " is not sent";
  if (c.fault == Fault::kRefused) {
    // Tried again at every cycle, and kept meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return CountInLog(d, failed) >= 2; }, 20000)) << d.LogText();
    EXPECT_TRUE(entry());
    return;
  }
  ASSERT_TRUE(WaitUntil([&] { return !entry(); }, 20000)) << d.LogText();
  EXPECT_EQ(CountInLog(d, "chunk " + id + " sent ok"), 1u);
  const size_t sent = b.emu.Requests("/player/chunks").size();
  EXPECT_EQ(sent, c.accepted ? 1u : 2u) << "a failed report is sent again at the next cycle";
  EXPECT_EQ(CountInLog(d, failed), c.accepted ? 0u : 1u);
}

// ---- the table ------------------------------------------------------------------------

// What each call logs when it fails; none of it may appear when the answer was good.
std::vector<const char*> FailureLines(Endpoint e) {
  switch (e) {
    case Endpoint::kSettings:
      return {"cannot load settings", "cannot read settings", "settings json err"};
    case Endpoint::kCatalogue:
      return {"allow check"};
    case Endpoint::kTrackList:
      return {"dwonload pls"};
    case Endpoint::kDownload:
      return {"download err: ", "file read err: ", "download status code: "};
    case Endpoint::kReport:
      return {"http err: ", "js err", "is not sent"};
  }
  return {};
}

using enum Endpoint;
using enum Fault;

// Every call against every fault, with the outcome the service's design gives it.
std::vector<FaultCase> FaultTable() {
  return {
      // Settings: a failure is "no settings" (the start-up goes on offline), never fatal.
      {kSettings, kRefused, false, "cannot load settings"},
      {kSettings, kDroppedMidBody, false, "cannot read settings"},
      {kSettings, kDroppedWithoutLength, false, "settings json err"},
      {kSettings, kSlowHead, false, "cannot load settings"},
      {kSettings, kSlowBody, false, "cannot read settings"},
      {kSettings, kStalledHead, false, "cannot load settings"},
      {kSettings, kStalledBody, false, "cannot read settings"},
      {kSettings, kHtmlErrorPage, false, "settings json err"},
      {kSettings, kHugeErrorPage, false, "settings json err"},
      {kSettings, kGarbage, false, "settings json err"},
      {kSettings, kWrongTypedJson, false, "settings json err"},
      {kSettings, kHugeBody, true, ""},
      {kSettings, kNoContentLength, true, ""},
      {kSettings, kStatus500ValidBody, true, ""},
      // Catalogue: no limit of its own; a failure keeps the stored catalogue.
      {kCatalogue, kRefused, false, "allow check failed: GET https://127.0.0.1:"},
      {kCatalogue, kDroppedMidBody, false, "allow check read failed: GET "},
      {kCatalogue, kDroppedWithoutLength, false, "allow check json failed: "},
      {kCatalogue, kSlowHead, true, ""},
      {kCatalogue, kSlowBody, true, ""},
      {kCatalogue, kStalledHead, false, "allow check failed: GET "},
      {kCatalogue, kStalledBody, false, "allow check read failed: GET "},
      {kCatalogue, kHtmlErrorPage, false, "allow check json failed: "},
      {kCatalogue, kHugeErrorPage, false, "allow check json failed: "},
      {kCatalogue, kGarbage, false, "allow check json failed: "},
      {kCatalogue, kWrongTypedJson, false, "allow check json failed: "},
      {kCatalogue, kHugeBody, true, ""},
      {kCatalogue, kNoContentLength, true, ""},
      {kCatalogue, kStatus500ValidBody, true, ""},
      // Track list: no limit; a failure keeps the list and the next trigger fetches again.
      {kTrackList, kRefused, false, "dwonload pls failed: GET https://127.0.0.1:"},
      {kTrackList, kDroppedMidBody, false, "dwonload pls read failed: GET "},
      {kTrackList, kDroppedWithoutLength, false, "dwonload pls json failed: "},
      {kTrackList, kSlowHead, true, "loaded: 5 tracks"},
      {kTrackList, kSlowBody, true, "loaded: 5 tracks"},
      {kTrackList, kStalledHead, false, "dwonload pls failed: GET "},
      {kTrackList, kStalledBody, false, "dwonload pls read failed: GET "},
      {kTrackList, kHtmlErrorPage, false, "dwonload pls json failed: "},
      {kTrackList, kHugeErrorPage, false, "dwonload pls json failed: "},
      {kTrackList, kGarbage, false, "dwonload pls json failed: "},
      {kTrackList, kWrongTypedJson, false, "dwonload pls json failed: "},
      {kTrackList, kHugeBody, true, "loaded: 5 tracks"},
      {kTrackList, kNoContentLength, true, "loaded: 5 tracks"},
      {kTrackList, kStatus500ValidBody, true, "loaded: 5 tracks"},
      // Download: no time limit, only a minimum rate; the cache file holds the bytes as sent
      // and counts as complete only at the announced size; a transfer that failed is tried
      // again within its run (every fault below but a refused connection hits one answer
      // only), and a track still missing is fetched again by a later run. The media host's
      // bytes are audio, so there is no JSON to get wrong.
      {kDownload, kRefused, false, "download err: "},
      {kDownload, kDroppedMidBody, false, "file read err: "},
      {kDownload, kDroppedWithoutLength, false, "done download 0 <nil> 100001"},
      {kDownload, kSlowHead, true, "done download 0 <nil> 100001"},
      {kDownload, kSlowBody, true, "done download 0 <nil> 100001"},
      {kDownload, kStalledHead, false, "download retry 1/5 in "},
      {kDownload, kStalledBody, false, "file read err: "},
      {kDownload, kHtmlErrorPage, false, "download status code: 502"},
      {kDownload, kHugeErrorPage, false, "download status code: 502"},
      {kDownload, kGarbage, true, "done download 0 <nil> 100001"},
      {kDownload, kHugeBody, true, "done download 0 <nil> 100001"},
      {kDownload, kNoContentLength, true, "done download 0 <nil> 100001"},
      {kDownload, kStatus500ValidBody, false, "download status code: 500"},
      // Listening report: bound by the cycle; a failed report is sent again next cycle.
      {kReport, kRefused, false, "http err: POST https://127.0.0.1:"},
      {kReport, kDroppedMidBody, false, "http err: POST "},
      {kReport, kDroppedWithoutLength, false, "js err: "},
      {kReport, kSlowHead, false, "http err: POST "},
      {kReport, kSlowBody, false, "http err: POST "},
      {kReport, kStalledHead, false, "http err: POST "},
      {kReport, kStalledBody, false, "http err: POST "},
      {kReport, kHtmlErrorPage, false, "js err: "},
      {kReport, kHugeErrorPage, false, "js err: "},
      {kReport, kGarbage, false, "js err: "},
      {kReport, kWrongTypedJson, false, "js err: "},
      {kReport, kHugeBody, true, "chunk 100001 sent ok"},
      {kReport, kNoContentLength, true, "chunk 100001 sent ok"},
      {kReport, kStatus500ValidBody, true, "chunk 100001 sent ok"},
  };
}

void RunCase(const FaultCase& c, testing::FaultBench& bench) {
  switch (c.endpoint) {
    case Endpoint::kSettings:
      CheckSettings(c, bench);
      break;
    case Endpoint::kCatalogue:
      CheckCatalogue(c, bench);
      break;
    case Endpoint::kTrackList:
      CheckTrackList(c, bench);
      break;
    case Endpoint::kDownload:
      CheckDownload(c, bench);
      break;
    case Endpoint::kReport:
      CheckReport(c, bench);
      break;
  }
  DriveFixture& d = bench.Drive();
  const std::string log = d.LogText();
  if (c.logged[0] != '\0') {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  for (const char* failure : FailureLines(c.endpoint)) {
    if (c.accepted) {
      EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
    }
  }
  EXPECT_EQ(log.find(bench.Token()), std::string::npos) << "the token is never logged";
  // An answer quoted in the log is cut short: a bad answer must not fill the disk.
  EXPECT_LT(log.size(), 256u * 1024) << "the log grew by " << log.size() << " bytes";
}

// One test per call, going through its faults against one emulator (reset before each).
class NetworkFaultTest : public ::testing::TestWithParam<Endpoint> {};

TEST_P(NetworkFaultTest, KeepsWhatWasWholeLogsItAndReturns) {
  Emulator emu;
  const testing::DemoFacts demo = testing::ReadDemoFacts(emu);
  size_t cases = 0;
  for (const FaultCase& c : FaultTable()) {
    if (c.endpoint != GetParam()) continue;
    SCOPED_TRACE(testing::CaseName(c));
    testing::FaultBench bench(emu, demo, c);
    RunCase(c, bench);
    ++cases;
  }
  EXPECT_GE(cases, 10u);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, NetworkFaultTest,
                         ::testing::Values(kSettings, kCatalogue, kTrackList, kDownload, kReport),
                         [](const auto& caseInfo) {
                           return testing::EndpointName(caseInfo.param);
                         });

}  // namespace
}  // namespace zorn
