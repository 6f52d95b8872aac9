// The sync engine against the in-process network: interleavings of runs, transfers, list
// fetches, saves and commands, driven by gates so that each one happens the same way on
// every run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "drive_fixture.h"
#include "fake_drive.h"
#include "fake_network.h"
#include "sync/download_retry.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using testing::Answer;
using testing::Audio;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::FakeDrive;
using testing::FakeOptions;
using testing::Gate;
using testing::HeldAnswer;
using testing::ListJson;
using testing::ListTarget;
using testing::MediaTarget;
using testing::Route;
using testing::TrackJson;

bool RunEnded(zornPlaylistDir& pl) {
  return testing::WaitUntil([&] { return !testing::RunActive(pl); });
}

// ---- one writer per cache file ----

enum class SharedFileCase {
  kCountChangeMidBody,
  kTwoPlaylistsShareAnId,
  kRemovalWhileOtherDownloads,
  kFailureAfterOtherFinished,
};

std::string CaseName(const ::testing::TestParamInfo<SharedFileCase>& info) {
  switch (info.param) {
    case SharedFileCase::kCountChangeMidBody:
      return "CountChangeMidBody";
    case SharedFileCase::kTwoPlaylistsShareAnId:
      return "TwoPlaylistsShareAnId";
    case SharedFileCase::kRemovalWhileOtherDownloads:
      return "RemovalWhileOtherDownloads";
    case SharedFileCase::kFailureAfterOtherFinished:
      return "FailureAfterOtherFinished";
  }
  return "unknown";
}

class OneWriterTest : public ::testing::TestWithParam<SharedFileCase> {};

// Whatever way a second transfer of the same id comes along while the first is inside its
// body, the file ends byte-identical to what the media host sent, and the playlists that
// keep it count it as complete without fetching it again.
TEST_P(OneWriterTest, CacheFileEndsWholeOrAbsentAndFetchedAgain) {
  FakeDrive f;
  auto gate = std::make_shared<Gate>();
  f.Serve("s1", gate);
  auto a = f.Playlist("A", {"s1"});
  std::shared_ptr<zornPlaylistDir> b;
  const bool twoPlaylists = GetParam() != SharedFileCase::kCountChangeMidBody;
  if (twoPlaylists) b = f.Playlist("B", {"s1"});

  auto runA = testing::StartRun(a);
  ASSERT_TRUE(gate->WaitArrived(1));  // A's transfer holds the file, inside its body
  std::future<void> runB;
  switch (GetParam()) {
    case SharedFileCase::kCountChangeMidBody:
      // The command cancels A's run and the refresh starts the next one for the same id.
      ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"A","count":20})"));
      ASSERT_TRUE(f.d.WaitForLog("loaded: 1 tracks"));
      break;
    case SharedFileCase::kTwoPlaylistsShareAnId:
      runB = testing::StartRun(b);
      break;
    case SharedFileCase::kRemovalWhileOtherDownloads:
      runB = testing::StartRun(b);
      a->RemoveFiles();  // B still lists s1: the file stays, A's transfer is cancelled
      break;
    case SharedFileCase::kFailureAfterOtherFinished: {
      runB = testing::StartRun(b);
      // Any transfer of s1 from now on breaks off after its first chunk.
      Route broken = Answer(Audio("s1"));
      broken.cutAfter = 8192;
      f.net().SetRoute(MediaTarget("s1"), broken);
      break;
    }
  }
  gate->Release();
  ASSERT_EQ(runA.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  if (runB.valid()) {
    ASSERT_EQ(runB.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  ASSERT_TRUE(RunEnded(*a));

  if (!f.Whole("s1")) {
    // Not whole: then not there, and the next run of a playlist that keeps it brings it.
    EXPECT_FALSE(testing::Exists(f.Cache("s1"))) << "a damaged file was left behind";
    f.Serve("s1");
    ASSERT_TRUE(testing::RunToEnd(b ? b : a));
  }
  EXPECT_TRUE(f.Whole("s1"));

  // Every playlist that keeps the track now finds it complete.
  const size_t requests = f.net().Requests(MediaTarget("s1"));
  for (const auto& pl : {a, b}) {
    if (!pl || !pl->Download) continue;
    ASSERT_TRUE(testing::RunToEnd(pl));
    EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, static_cast<int64_t>(Audio("s1").size()));
  }
  EXPECT_EQ(f.net().Requests(MediaTarget("s1")), requests) << "a whole file was fetched again";
  EXPECT_TRUE(f.Whole("s1"));
  if (GetParam() == SharedFileCase::kTwoPlaylistsShareAnId ||
      GetParam() == SharedFileCase::kFailureAfterOtherFinished) {
    EXPECT_EQ(requests, 1u) << "the second transfer waits for the first one's result";
  }
}

INSTANTIATE_TEST_SUITE_P(Interleavings, OneWriterTest,
                         ::testing::Values(SharedFileCase::kCountChangeMidBody,
                                           SharedFileCase::kTwoPlaylistsShareAnId,
                                           SharedFileCase::kRemovalWhileOtherDownloads,
                                           SharedFileCase::kFailureAfterOtherFinished),
                         CaseName);

// ---- runs side by side ----

// Two playlists' runs at once: each has transfer slots of its own, so all four transfers
// are under way together (each held inside its body) before any of them has ended.
TEST(RunSlotsTest, RunsOfTwoPlaylistsEachHaveTheirOwnSlots) {
  FakeDrive f;
  auto gate = std::make_shared<Gate>();
  const std::vector<std::string> ids = {"a1", "a2", "b1", "b2"};
  for (const auto& id : ids) f.Serve(id, gate);
  auto a = f.Playlist("A", {"a1", "a2"});
  auto b = f.Playlist("B", {"b1", "b2"});
  auto runA = testing::StartRun(a);
  auto runB = testing::StartRun(b);
  ASSERT_TRUE(gate->WaitArrived(4)) << "transfers under way at once: " << gate->Arrived();
  EXPECT_EQ(testing::CountInLog(f.d, "done download "), 0u);
  gate->Release();
  ASSERT_EQ(runA.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(runB.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (const auto& id : ids) EXPECT_TRUE(f.Whole(id)) << id;
  EXPECT_EQ(testing::CountInLog(f.d, "done download "), 4u);
}

// A run that ends with a failed track comes back for it after the come-back delay, with no
// refresh or command to start it: no track stays missing until the next start.
TEST(RerunTest, ARunWithFailedTracksComesBackForThem) {
  DriveOptions o = FakeOptions();
  o.timing.retryBase = std::chrono::milliseconds(1);
  o.timing.rerunDelay = std::chrono::milliseconds(500);
  FakeDrive f(o);
  auto pl = f.Playlist("P", {"r1", "r2"});
  f.Serve("r1");
  Route down;
  down.status = 503;
  f.net().SetRoute(MediaTarget("r2"), down);
  ASSERT_TRUE(testing::RunToEnd(pl));
  EXPECT_TRUE(f.Whole("r1"));
  EXPECT_FALSE(f.Whole("r2"));
  EXPECT_EQ(f.net().Requests(MediaTarget("r2")), 1u + kMaxDownloadRetries);
  const size_t listFetches = f.net().Requests(ListTarget("P"));

  f.Serve("r2");
  ASSERT_TRUE(testing::WaitUntil([&] { return f.Whole("r2"); }, 20000)) << f.d.LogText();
  EXPECT_TRUE(f.d.WaitForLog("download rerun for failed tracks"));
  EXPECT_GT(f.net().Requests(ListTarget("P")), listFetches) << "the come-back refreshes the list";
  EXPECT_EQ(f.net().Requests(MediaTarget("r1")), 1u) << "a whole track is not fetched again";
  ASSERT_TRUE(RunEnded(*pl));
}

// The clean-up passes by a file that a transfer is writing; once that transfer ends and
// no kept list names the track, the file goes.
TEST(OneWriterTest, CleanupLeavesAFileInTransferWhichGoesWhenItsTrackIsNoLongerListed) {
  FakeDrive f;
  auto gate = std::make_shared<Gate>();
  f.Serve("s1", gate);
  auto a = f.Playlist("A", {"s1"});
  auto run = testing::StartRun(a);
  ASSERT_TRUE(gate->WaitArrived(1));
  {
    MutexLock lock(a->mu);
    a->Tracks.store(std::make_shared<const TrackList>());  // a refresh dropped the track
  }
  f.d.fs().CleanupStorage();
  EXPECT_TRUE(testing::Exists(f.Cache("s1"))) << "deleted while its transfer writes it";
  EXPECT_EQ(testing::CountInLog(f.d, "removed: s1"), 0u);
  testing::CancelRun(*a);
  gate->Release();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(testing::Exists(f.Cache("s1")));
  EXPECT_EQ(testing::CountInLog(f.d, "removed: s1"), 1u);
}

// ---- list fetches ----

std::vector<std::string> Ids(const std::string& prefix, size_t n) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

DriveOptions QuickProgress() {
  DriveOptions options = FakeOptions();
  options.timing.progressTick = std::chrono::milliseconds(20);
  // The old give-up wait of a second fetch, made as short as it gets: a count change that
  // depends on luck with it shows at once.
  options.timing.fetchTokenWait = std::chrono::milliseconds(1);
  return options;
}

// The user picks 10, then 50 while the list for 10 is still on its way: 50 tracks arrive,
// and the playlist's row ends showing 50 of 50.
TEST(ListFetchTest, CountChangedDuringASlowFetchIsFetchedWhenItEnds) {
  FakeDrive f(QuickProgress());
  auto pl = f.Playlist("P", {}, 0);
  auto slow = std::make_shared<Gate>();
  f.net().SetRoute(ListTarget("P"), HeldAnswer(ListJson(Ids("a", 10)), slow));
  f.net().SetRoute(ListTarget("P") + "&token=" + f.d.root().Token + "&count=50",
                   Answer(ListJson(Ids("a", 50))));
  for (const auto& id : Ids("a", 50)) f.Serve(id, nullptr, 100);

  ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"P","count":10})"));
  ASSERT_TRUE(slow->WaitArrived(1));
  ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"P","count":50})"));
  ASSERT_TRUE(testing::WaitUntil([&] {
    MutexLock lock(pl->mu);
    return pl->fetchAgain;
  })) << "the command's refresh is remembered while the slow fetch runs";
  for (int i = 0; i < 3; ++i) pl->tryDownloadPlaylist(true);  // more asks, same fetch
  slow->Release();

  auto lines = testing::CollectUntil(
      f.d, [](const testing::ProgressLine& p) { return p.count == 50 && p.done == 50; });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().count, 50);
  EXPECT_EQ(lines.back().done, 50);
  EXPECT_EQ(lines.back().total, 50);
  EXPECT_EQ(pl->Count, 50);
  EXPECT_EQ(testing::TrackIds(*pl), Ids("a", 50));
  // Two asks during one fetch give one more fetch, not two.
  EXPECT_EQ(f.net().Requests(ListTarget("P")), 2u);
  for (const auto& id : Ids("a", 50)) EXPECT_TRUE(f.Whole(id, 100)) << id;
}

// Every lookup in a folder asks for a refresh once the list is older than a minute; a
// whole listing of a 50-track folder then sends one request, not one per lookup.
TEST(ListFetchTest, BurstOfLookupsAfterTheWindowSendsOneRequest) {
  FakeDrive f(QuickProgress());
  auto pl = f.Playlist("P", Ids("b", 50), 50);
  auto slow = std::make_shared<Gate>();
  f.net().SetRoute(ListTarget("P"), HeldAnswer(ListJson(Ids("b", 50)), slow));
  {
    MutexLock lock(pl->mu);
    pl->LastSync = Context::Clock::now() - std::chrono::minutes(2);
    pl->Downloading = Context();  // a run is active: the refresh starts none
  }
  std::vector<std::thread> lookups;
  lookups.emplace_back([&] { pl->tryDownloadPlaylist(false); });
  ASSERT_TRUE(slow->WaitArrived(1));
  for (int i = 0; i < 50; ++i) lookups.emplace_back([&] { pl->tryDownloadPlaylist(false); });
  slow->Release();
  for (auto& t : lookups) t.join();
  EXPECT_EQ(f.net().Requests(ListTarget("P")), 1u);
  EXPECT_EQ(testing::CountInLog(f.d, "loaded: 50 tracks"), 1u);
}

// A new track at the top moves every other one down a position while a run downloads the
// old list: the run makes way for one over the new list, every name reads its own track's
// bytes, nothing is left over and the row ends complete.
TEST(ListFetchTest, ListMovingDownDuringARunEndsWithEveryNameOnItsOwnTrack) {
  FakeDrive f(QuickProgress());
  const std::vector<std::string> before = {"m1", "m2", "m3"};
  const std::vector<std::string> after = {"m0", "m1", "m2", "m3"};
  auto gate = std::make_shared<Gate>();
  f.Serve("m1", gate);
  for (const auto& id : {"m0", "m2", "m3"}) f.Serve(id);
  auto pl = f.Playlist("P", before);
  {
    MutexLock lock(pl->mu);
    pl->Downloading.reset();
  }
  pl->tryDownloadPlaylist(true);
  ASSERT_TRUE(gate->WaitArrived(1));  // m1 is in transfer into the record at position 0

  f.net().SetRoute(ListTarget("P"), Answer(ListJson(after)));
  pl->tryDownloadPlaylist(true);
  EXPECT_EQ(testing::TrackIds(*pl), after);
  gate->Release();

  auto lines = testing::CollectUntil(f.d, [](const testing::ProgressLine& p) {
    return p.count == 4 && p.done == 4 && p.total == 4;
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().done, 4);
  ASSERT_TRUE(RunEnded(*pl));
  const auto tracks = pl->TracksSnapshot();
  ASSERT_EQ(tracks->size(), 4u);
  for (size_t p = 0; p < tracks->size(); ++p) {
    auto& t = *(*tracks)[p];
    const std::string id = after[p];
    EXPECT_EQ(t.Id, id);
    EXPECT_EQ(t.Filename.view().rfind(fmt::format("{:03d}. A - T {} (Mix).wav", p, id), 0), 0u)
        << t.Filename;
    EXPECT_EQ(t.HeadSize, static_cast<int64_t>(Audio(id).size())) << id;
    char buf[16] = {};
    binding::IoResult got = t.ReadFile(Context(), binding::FileInfo("\\x"), buf, 0);
    ASSERT_TRUE(got.status.ok()) << id;
    EXPECT_EQ(std::string(buf, got.bytes), Audio(id).substr(0, 16)) << id;
  }
  auto names = testing::FolderNames(f.d.storage());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, after) << "no file is left that the list does not name";
}

// A record that is given another track (a list laid over the records) while its download
// waits for the track's cache file still fetches the track it began for: the address is that
// track's, so its cache file never holds the other track's bytes.
TEST(ListFetchTest, RecordGivenAnotherTrackWhileWaitingFetchesTheTrackItBeganFor) {
  FakeDrive f(QuickProgress());
  auto gate = std::make_shared<Gate>();
  f.Serve("c", gate);
  f.Serve("d");
  // Q's transfer of c holds the cache file; P's download of c waits behind it.
  auto q = f.Playlist("Q", {"c"});
  auto p = f.Playlist("P", {"c"});
  auto runQ = testing::StartRun(q);
  ASSERT_TRUE(gate->WaitArrived(1));
  auto runP = testing::StartRun(p);
  ASSERT_TRUE(testing::WaitUntil([&] { return f.d.fs().cacheOwners.Waiting("c") == 1; }));
  ASSERT_TRUE(json::DecodeInto(R"({"id":"d"})", *(*p->TracksSnapshot())[0]).ok());
  // Q's run ends with the file short, so P's download must fetch it.
  {
    MutexLock lock(q->mu);
    ASSERT_TRUE(q->DownloadCancel);
    q->DownloadCancel();
  }
  ASSERT_EQ(runQ.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  gate->Release();
  ASSERT_EQ(runP.wait_for(std::chrono::seconds(20)), std::future_status::ready) << f.d.LogText();
  EXPECT_EQ(f.net().Requests(MediaTarget("c")), 2u);
  EXPECT_EQ(f.net().Requests(MediaTarget("d")), 0u) << "d's bytes were fetched for c's file";
}

// ---- track ids that name the service's own files ----

TEST(UnsafeIdTest, IdOfAServiceFileIsNeitherRequestedWrittenNorShown) {
  FakeDrive f;
  const std::vector<std::string> own = {"playlists.json", "drive.log", ".playlists.json.x1",
                                        "y.json",         "z.log",     "drive.log.1"};
  std::vector<std::string> ids = own;
  ids.push_back("good");
  for (const auto& id : ids) f.Serve(id);
  for (const auto& id : own) testing::WriteFile(f.Cache(id), "SERVICE FILE");
  auto pl = f.Playlist("P", ids);
  ASSERT_TRUE(testing::RunToEnd(pl));
  EXPECT_EQ(f.net().RequestLog().size(), 1u);
  EXPECT_EQ(f.net().Requests(MediaTarget("good")), 1u);
  EXPECT_TRUE(f.Whole("good"));
  EXPECT_EQ(testing::CountInLog(f.d, "unsafe track id, not downloaded"), own.size());
  const auto tracks = pl->TracksSnapshot();
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(testing::ReadFile(f.Cache(own[i])), "SERVICE FILE") << own[i];
    auto info = (*tracks)[i]->GetFileInformation(Context(), binding::FileInfo("\\x"));
    ASSERT_TRUE(info.ok()) << own[i];
    // The size the service lists, never that of the service's file of the same name.
    EXPECT_EQ(info->FileSize, 1000) << own[i] << " shows the service file's size";
  }
}

// ---- remove-all ----

// A save that is writing when remove-all begins finishes first; every save after it writes
// nothing, so the state file is gone for good.
TEST(RemoveAllTest, NoSaveBringsTheStateFileBack) {
  FakeDrive f;
  f.Playlist("A", {});
  std::latch inSave(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.d.fs().SetSaveHookForTest([&inSave, released] {
    inSave.count_down();
    released.wait();
  });
  auto save = std::async(std::launch::async, [&] { return f.d.fs().SaveToDisk(); });
  inSave.wait();  // the save has written its bytes and not yet put them in place
  auto removeAll = std::async(
      std::launch::async, [&] { return f.d.fs().ApplyCommandLine(R"({"remove_all":"exit"})"); });
  // Remove-all has stopped keeping the playlist (its zero line) before it deletes the file.
  ASSERT_FALSE(f.d.WaitForOutput(R"("playlist":"A")").empty());
  release.set_value();
  EXPECT_TRUE(save.get().ok());
  EXPECT_FALSE(removeAll.get()) << "remove-all ends the service";
  f.d.fs().SetSaveHookForTest(nullptr);
  EXPECT_TRUE(f.d.fs().SaveToDisk().ok());  // the periodic or the interrupt save
  EXPECT_FALSE(testing::Exists(f.d.fs().StatePath()));
}

// ---- settings of another user ----

TEST(SettingsTest, AnotherUserEmptiesTheListeningTable) {
  FakeDrive f;
  f.Playlist("A", {"s1"});
  {
    WriterLock lock(f.d.fs().saveMu);
    auto entry = std::make_shared<playTime>();
    entry->TrackId = "s1";
    entry->Readed = 4096;
    f.d.root().Played["s1"] = entry;
  }
  f.net().SetRoute("/api2/zorn_drive_win", Answer(R"({"uid":7,"format":"flac"})"));
  ASSERT_TRUE(f.d.fs().LoadSettings());
  {
    ReaderLock lock(f.d.fs().saveMu);
    EXPECT_EQ(f.d.root().Played.size(), 1u) << "the same user keeps the listening";
  }
  f.net().SetRoute("/api2/zorn_drive_win", Answer(R"({"uid":8,"format":"flac"})"));
  ASSERT_TRUE(f.d.fs().LoadSettings());
  ReaderLock lock(f.d.fs().saveMu);
  EXPECT_TRUE(f.d.root().Played.empty()) << "user 7's listening must not be reported as 8's";
  EXPECT_TRUE(f.d.root().Playlists.Snapshot()->empty());
}

// ---- threads ----

// The threads of this process now.
size_t ThreadCount() {
  return testing::FolderNames("/proc/self/task").size();
}

// The threads of this process before a test starts any: one thread is started and joined
// first, so a sanitizer's helper, which comes with a process's first thread, is counted.
size_t ThreadsBefore() {
  std::thread([] {}).join();
  return ThreadCount();
}

// True once no list fetch and no run of `pl` is under way or due.
bool FetchesAndRunsEnded(zornPlaylistDir& pl) {
  return testing::WaitUntil([&] {
    MutexLock lock(pl.mu);
    if (pl.Downloading || pl.fetchAgain) return false;
    if (!pl.plsChanLocker->try_acquire()) return false;
    pl.plsChanLocker->release();
    return true;
  });
}

// A run of 200 tracks, and a burst of 300 sync commands and 300 folder lookups on top of
// it, take a few threads: the run's two transfers, its collector and at most one list
// fetch, never one thread per waiting track or per command. (Each sync command replaces
// the run; the replaced runs' threads end as their transfers see the cancellation.)
TEST(ThreadsTest, ALongRunAndABurstOfCommandsTakeAFewThreads) {
  FakeDrive f(QuickProgress());
  const std::vector<std::string> ids = Ids("n", 200);
  auto pl = f.Playlist("P", {}, 0);
  f.net().SetRoute(ListTarget("P"), Answer(ListJson(ids)));
  auto held = std::make_shared<Gate>();
  for (const auto& id : ids) f.Serve(id, held, 3 * 8192);
  const size_t before = ThreadsBefore();
  const auto few = [&] { return ThreadCount() <= before + 6; };

  ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"P","count":200})"));
  ASSERT_TRUE(held->WaitArrived(2)) << "two transfers under way";
  EXPECT_TRUE(testing::WaitUntil(few))
      << ThreadCount() - before << " threads more while 198 tracks wait";
  EXPECT_EQ(held->Arrived(), 2u) << "two transfers at a time";
  // The waiting tracks are counted from the run's start: the row shows 0 of 200 done.
  auto lines =
      testing::CollectUntil(f.d, [](const testing::ProgressLine& p) { return p.count == 200; });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().count, 200);
  EXPECT_EQ(lines.back().done, 0);

  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"P","count":200})"));
    pl->GetTracks(false);
  }
  EXPECT_TRUE(testing::WaitUntil(few)) << ThreadCount() - before << " threads more after the burst";

  held->Release();
  ASSERT_TRUE(FetchesAndRunsEnded(*pl));
  for (const auto& id : ids) ASSERT_TRUE(f.Whole(id, 3 * 8192)) << id;
}

// A sync command when no thread can be started: the task that could not start is logged,
// nothing aborts, and the next command syncs the playlist whole.
struct NoThreadCase {
  const char* name;
  int startsLeft;      // tasks that still start
  const char* logged;  // the line that names the task that did not
};

class NoThreadTest : public ::testing::TestWithParam<NoThreadCase> {};

TEST_P(NoThreadTest, IsLoggedAndTheNextCommandSyncs) {
  FakeDrive f(QuickProgress());
  const std::vector<std::string> ids = Ids("q", 3);
  auto pl = f.Playlist("P", {}, 0);
  f.net().SetRoute(ListTarget("P"), Answer(ListJson(ids)));
  for (const auto& id : ids) f.Serve(id);

  LimitTaskStartsForTest(GetParam().startsLeft);
  ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"P","count":3})"));
  const bool logged = f.d.WaitForLog(GetParam().logged);
  ASSERT_TRUE(FetchesAndRunsEnded(*pl));
  LimitTaskStartsForTest(-1);
  ASSERT_TRUE(logged) << f.d.LogText();
  EXPECT_NE(f.d.LogText().find("start a task: " + std::string(std::strerror(EAGAIN))),
            std::string::npos);
  for (const auto& id : ids) EXPECT_FALSE(f.Whole(id)) << id;

  ASSERT_TRUE(f.d.fs().ApplyCommandLine(R"({"download":"P","count":3})"));
  ASSERT_TRUE(FetchesAndRunsEnded(*pl));
  for (const auto& id : ids) EXPECT_TRUE(f.Whole(id)) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, NoThreadTest,
    ::testing::Values(NoThreadCase{"list_fetch", 0, "track list not fetched: "},
                      NoThreadCase{"download_run", 1, "download run not started: "},
                      NoThreadCase{"progress_collector", 2, "download err: start a task"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A cycle with 50 listens to report sends them all through a few tasks.
TEST(ThreadsTest, ACycleOfManyReportsTakesAFewThreads) {
  DriveOptions options = FakeOptions();
  // Each cycle cancels the reports of the one before: a period long enough that the first
  // cycle's reports are still held when the test looks, even on a sanitized build.
  options.timing.reportPeriod = std::chrono::seconds(2);
  options.timing.saveDelay = std::chrono::milliseconds(0);
  options.timing.reportDeadline = std::chrono::seconds(30);
  options.timing.listenSpan = std::chrono::milliseconds(0);
  FakeDrive f(options);
  auto held = std::make_shared<Gate>();
  f.net().SetRoute("/player/chunks", HeldAnswer(R"({"status":"ok","listened":[]})", held));
  {
    WriterLock lock(f.d.fs().saveMu);
    const auto now = std::chrono::system_clock::now();
    for (const auto& id : Ids("r", 50)) {
      auto entry = std::make_shared<playTime>();
      entry->TrackId = id;
      entry->Total = 1000;
      entry->Readed = 1000;
      entry->Time = now - std::chrono::minutes(5);
      entry->LastAccess = now;
      f.d.root().Played[id] = entry;
    }
  }
  const size_t before = ThreadsBefore();
  ASSERT_TRUE(f.d.fs().Spawn([fs = &f.d.fs()] { fs->SendChunks(); }).ok());

  ASSERT_TRUE(held->WaitArrived(4));
  const size_t during = ThreadCount();
  EXPECT_LE(during, before + 1 + 4 + 1)
      << "the report task, four senders and one delayed save; " << during - before << " more";
  EXPECT_EQ(held->Arrived(), 4u) << "four reports under way at a time";
  held->Release();
  EXPECT_TRUE(testing::WaitUntil([&] {
    ReaderLock lock(f.d.fs().saveMu);
    return f.d.root().Played.empty();
  })) << "every listen was reported and accepted";
  // A report that a busy machine kept past the next cycle goes out again then.
  EXPECT_GE(f.net().Requests("/player/chunks"), 50u);
}

}  // namespace
}  // namespace zorn
