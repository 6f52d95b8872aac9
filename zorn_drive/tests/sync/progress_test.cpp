// Sync progress lines of download runs whose tracks need no transfer (complete cache
// files) or whose transfer fails at once; the lines of a removal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "drive_fixture.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using testing::CollectUntil;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::ProgressLine;
using testing::RunToEnd;
using testing::TakeProgress;
using testing::WaitUntil;
using testing::WriteFile;

constexpr auto kTick = std::chrono::milliseconds(100);

DriveOptions FastTicks() {
  DriveOptions o;
  o.timing.progressTick = kTick;
  o.timing.retryBase = std::chrono::milliseconds(1);  // failed transfers retry at once
  return o;
}

// Gives every track a complete cache file of `sizes[i]` bytes, with the size the media
// host announced for it, as a finished download leaves it.
void MakeComplete(DriveFixture& d, zornPlaylistDir& pl, const std::vector<int64_t>& sizes) {
  auto tracks = pl.TracksSnapshot();
  for (size_t i = 0; i < tracks->size(); ++i) {
    WriteFile(d.storage() + "/" + (*tracks)[i]->Id.str(), std::string(sizes[i], 'x'));
    (*tracks)[i]->HeadSize = sizes[i];
    WriterLock lock(d.fs().saveMu);
    d.root().SizesCache[(*tracks)[i]->Id.str()] = sizes[i];
  }
}

void ExpectLine(const ProgressLine& p, const std::string& playlist, int64_t count, int64_t done,
                int64_t total) {
  EXPECT_EQ(p.playlist, playlist);
  EXPECT_EQ(p.count, count);
  EXPECT_EQ(p.done, done);
  EXPECT_EQ(p.speed, 0.0);
  EXPECT_EQ(p.category, "own");
  EXPECT_EQ(p.total, total);
  EXPECT_EQ(p.keys,
            (std::vector<std::string>{"playlist", "count", "done", "speed", "category", "total"}));
}

TEST(ProgressTest, AllCompleteRunOpensWithZerosThenCountEqualsDone) {
  DriveFixture d(FastTicks());
  auto pl = d.AddPlaylist("P", 10, {"a", "b", "c"});
  MakeComplete(d, *pl, {10, 20, 30});
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_FALSE(testing::RunActive(*pl));

  auto lines = CollectUntil(d, [](const ProgressLine& p) { return p.count == 3 && p.done == 3; });
  ASSERT_GE(lines.size(), 2u);
  ExpectLine(lines.front(), "P", 0, 0, 3);  // the opening line of the first run
  ExpectLine(lines.back(), "P", 3, 3, 3);
  // No transfer: the files are as they were and the tracks kept their sizes.
  EXPECT_EQ(testing::ReadFile(d.storage() + "/b"), std::string(20, 'x'));
  for (auto id : {"0 <nil> a", "1 <nil> b", "2 <nil> c"})
    EXPECT_NE(d.LogText().find(std::string("done download ") + id), std::string::npos) << id;
  EXPECT_EQ(d.LogText().find("download err"), std::string::npos);

  // Nothing arrives any more: the collector stays silent over several ticks.
  std::this_thread::sleep_for(kTick * 6);
  EXPECT_TRUE(TakeProgress(d).empty());

  // Cancelling the finished run makes the collector write its last line.
  testing::CancelRun(*pl);
  lines = CollectUntil(d, [](const ProgressLine&) { return true; });
  ASSERT_EQ(lines.size(), 1u);
  ExpectLine(lines[0], "P", 3, 3, 3);
}

TEST(ProgressTest, SecondRunHasNoOpeningLineAndCountsRestart) {
  DriveFixture d(FastTicks());
  auto pl = d.AddPlaylist("P", 10, {"a", "b"});
  MakeComplete(d, *pl, {10, 20});
  ASSERT_TRUE(RunToEnd(pl));
  auto first = CollectUntil(d, [](const ProgressLine& p) { return p.count == 2 && p.done == 2; });
  ASSERT_FALSE(first.empty());

  // The list shrinks to one track; the next run cancels the old one (whose collector
  // writes its last line) and reports only what it saw itself.
  auto one = std::make_shared<TrackList>(TrackList{pl->TracksSnapshot()->at(1)});
  pl->Tracks.store(one);
  ASSERT_TRUE(RunToEnd(pl));
  auto lines = CollectUntil(d, [](const ProgressLine& p) { return p.count == 1 && p.done == 1; });
  ASSERT_GE(lines.size(), 1u);
  for (const auto& p : lines) {
    EXPECT_FALSE(p.count == 0 && p.done == 0) << "no second opening line";
    EXPECT_EQ(p.total, 1);
  }
  ExpectLine(lines.back(), "P", 1, 1, 1);
}

TEST(ProgressTest, IncompleteFileIsFetchedAndFailedTrackStaysCountedNotDone) {
  // The fixture's site domain has no server: the transfer fails at once.
  DriveFixture d(FastTicks());
  d.root().Settings.store(std::make_shared<const UserSettings>(UserSettings{"320", 1015}));
  auto pl = d.AddPlaylist("P", 10, {"good", "partial"});
  MakeComplete(d, *pl, {10, 20});
  auto partial = pl->TracksSnapshot()->at(1);
  partial->Srv = "3";
  partial->HeadSize = 40;  // the file holds 20 of 40 bytes
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_FALSE(testing::RunActive(*pl));
  // The failed track's retries are over: the row ends with it counted, not done, not
  // waiting.
  auto lines = CollectUntil(
      d, [](const ProgressLine& p) { return p.count == 2 && p.done == 1 && p.retrying == 0; });
  ASSERT_FALSE(lines.empty());
  // The line names the track the run gave up, last, after the fields every front end
  // reads.
  const ProgressLine& last = lines.back();
  EXPECT_EQ(last.playlist, "P");
  EXPECT_EQ(last.count, 2);
  EXPECT_EQ(last.done, 1);
  EXPECT_EQ(last.total, 2);
  EXPECT_EQ(last.keys, (std::vector<std::string>{"playlist", "count", "done", "speed", "category",
                                                 "total", "missing"}));
  EXPECT_EQ(
      last.missing,
      (std::vector<std::pair<std::string, std::string>>{{partial->Filename.str(), "network"}}));
  EXPECT_NE(d.LogText().find("done download 0 <nil> good"), std::string::npos);
  EXPECT_NE(d.LogText().find("download err: "), std::string::npos);
  EXPECT_EQ(testing::CountInLog(d, "done download 1 <nil>"), 0u);
  // The token never reaches the log, not even inside the failed address.
  EXPECT_EQ(d.LogText().find("test-token"), std::string::npos);
}

TEST(ProgressTest, RemovalAfterRunEndsWithAllZeros) {
  DriveFixture d(FastTicks());
  auto pl = d.AddPlaylist("P", 10, {"a", "b"});
  MakeComplete(d, *pl, {10, 20});
  ASSERT_TRUE(RunToEnd(pl));
  ASSERT_FALSE(
      CollectUntil(d, [](const ProgressLine& p) { return p.count == 2 && p.done == 2; }).empty());

  pl->RemoveFiles();
  std::this_thread::sleep_for(kTick * 5);  // room for a late line of the collector
  auto lines = TakeProgress(d);
  ASSERT_FALSE(lines.empty());
  ExpectLine(lines.back(), "P", 0, 0, 0);
  EXPECT_FALSE(testing::Exists(d.storage() + "/a"));
  EXPECT_FALSE(testing::Exists(d.storage() + "/b"));
}

// A run registered for `pl`, its hand-off, and its collector running on a thread of its own
// (joined by the test once it cancels the run).
struct CollectorRun {
  Context run;
  std::shared_ptr<Queue<progressInfo>> queue;
  std::thread collector;
};

CollectorRun StartCollector(const std::shared_ptr<zornPlaylistDir>& pl) {
  testing::RegisterRun(*pl);
  CollectorRun r;
  {
    MutexLock lock(pl->mu);
    r.run = *pl->Downloading;
    r.queue = pl->progress;
  }
  r.collector = std::thread([pl, run = r.run] { pl->ProgressWriter(run); });
  return r;
}

// Two downloads handing records over without a pause: the collector still writes lines
// while they flow (a starved one writes none until they stop), never more than one a tick,
// its counts never go back, and once both transfers are complete its last line says so.
TEST(ProgressTest, SteadyStreamOfRecordsStillGivesLinesWhileItFlows) {
  DriveFixture d(FastTicks());
  auto pl = d.AddPlaylist("P", 10, {"a", "b"});
  const auto began = std::chrono::steady_clock::now();
  CollectorRun started = StartCollector(pl);
  const Context& run = started.run;
  Queue<progressInfo>& queue = *started.queue;
  std::thread& collector = started.collector;
  std::atomic<bool> stop{false};
  // Sizes rising until the test has seen a line of the stream; then the transfer ends.
  auto feed = [&](int64_t id) {
    progressInfo rec;
    rec.Id = id;
    rec.Size = int64_t{1} << 40;
    rec.Started = std::chrono::system_clock::now();
    while (!stop) {
      rec.Downloaded += 8192;
      queue.Send(rec, run);
    }
    rec.Downloaded = rec.Size;
    queue.Send(rec, run);
  };
  std::thread a(feed, 0);
  std::thread b(feed, 1);
  auto streaming = CollectUntil(d, [](const ProgressLine& p) { return p.count == 2; });
  stop = true;
  a.join();
  b.join();
  auto complete = CollectUntil(d, [](const ProgressLine& p) { return p.done == 2; });
  testing::CancelRun(*pl);
  collector.join();
  auto last = TakeProgress(d);  // the line written as the run ends
  const auto ticks = (std::chrono::steady_clock::now() - began) / kTick;

  ASSERT_FALSE(streaming.empty());
  ExpectLine(streaming.front(), "P", 0, 0, 2);  // the opening line
  ASSERT_EQ(streaming.back().count, 2) << "no line while the records flowed";
  EXPECT_EQ(streaming.back().done, 0);
  EXPECT_GT(streaming.back().speed, 0.0);
  ASSERT_FALSE(complete.empty());
  ExpectLine(complete.back(), "P", 2, 2, 2);
  ASSERT_EQ(last.size(), 1u);
  ExpectLine(last[0], "P", 2, 2, 2);

  std::vector<ProgressLine> lines = streaming;
  lines.insert(lines.end(), complete.begin(), complete.end());
  lines.insert(lines.end(), last.begin(), last.end());
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GE(lines[i].count, lines[i - 1].count) << "line " << i;
    EXPECT_GE(lines[i].done, lines[i - 1].done) << "line " << i;
  }
  // The opening line, one for each tick the collector lived through at most, and the
  // closing one; the ticks are counted over more than its life, so a slow machine only
  // makes the bound looser.
  EXPECT_LE(lines.size(), static_cast<size_t>(ticks) + 2);
}

// A track whose transfer broke and waits for its retry is named in a last field of the
// line, "retrying", which goes again once the retry is under way.
TEST(ProgressTest, TracksWaitingToRetryAreCountedLastOnTheLine) {
  DriveFixture d(FastTicks());
  auto pl = d.AddPlaylist("P", 10, {"a", "b"});
  CollectorRun started = StartCollector(pl);
  const Context& run = started.run;
  Queue<progressInfo>& queue = *started.queue;
  std::thread& collector = started.collector;
  progressInfo a;
  a.Id = 0;
  a.Size = 1000;
  a.Downloaded = 300;
  a.Started = std::chrono::system_clock::now();
  a.Retrying = true;
  progressInfo b = a;
  b.Id = 1;
  b.Retrying = false;
  queue.Send(a, run);
  queue.Send(b, run);
  auto waiting = CollectUntil(d, [](const ProgressLine& p) { return p.count == 2; });
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(waiting.back().retrying, 1);
  EXPECT_EQ(waiting.back().keys, (std::vector<std::string>{"playlist", "count", "done", "speed",
                                                           "category", "total", "retrying"}));
  a.Retrying = false;
  a.Downloaded = 1000;
  queue.Send(a, run);
  auto resumed = CollectUntil(d, [](const ProgressLine& p) { return p.done == 1; });
  testing::CancelRun(*pl);
  collector.join();
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.back().retrying, 0);
  EXPECT_EQ(resumed.back().keys.size(), 6u) << "no field of tracks retrying when there are none";
}

TEST(ProgressTest, PrintProgressWritesOneLineWithCurrentTotal) {
  DriveFixture d;
  auto pl = d.AddPlaylist("P", 10, {"a", "b", "c", "d"});
  {
    MutexLock lock(pl->mu);
    pl->Category = "liked";
  }
  pl->PrintProgress(3, 2, 1.5);
  auto lines = d.TakeOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"playlist":"P","count":3,"done":2,"speed":1.5,"category":"liked","total":4})");
}

}  // namespace
}  // namespace zorn
