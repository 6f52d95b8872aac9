// Reads of bytes that are not in the cache yet: they wait for the transfer that brings them
// (starting one when none is on its way), answer in full, and fail with an error, never
// with a short or empty answer, when the bytes cannot come. Driven by the gates of the
// in-process network, so each interleaving happens the same way on every run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <ostream>
#include <string>

#include "binding/file_system.h"
#include "binding/results.h"
#include "fake_drive.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using testing::Answer;
using testing::Audio;
using testing::DriveOptions;
using testing::FakeDrive;
using testing::FakeOptions;
using testing::Gate;
using testing::MediaTarget;
using testing::Route;
using testing::WaitUntil;

const binding::FileInfo kInfo("\\01. Playlist P\\000. A - T (Mix).wav");
constexpr size_t kTrackSize = 300000;

struct ReadAnswer {
  binding::IoResult result;
  std::string bytes;
};

ReadAnswer ReadAt(zornFile& track, int64_t offset, size_t length, const Context& ctx = {}) {
  std::string out(length, '\0');
  binding::IoResult r = track.ReadFile(ctx, kInfo, std::span<char>(out), offset);
  out.resize(r.bytes);
  return {r, out};
}

std::future<ReadAnswer> ReadLater(std::shared_ptr<zornFile> track, int64_t offset, size_t length,
                                  Context ctx = {}) {
  return std::async(std::launch::async, [=] { return ReadAt(*track, offset, length, ctx); });
}

// Waits until a read of `id` waits for its bytes.
bool ReadWaits(FakeDrive& f, const std::string& id) {
  return WaitUntil([&] { return f.d.fs().cacheOwners.Readers(id) == 1; });
}

bool Ready(std::future<ReadAnswer>& answer) {
  return answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// Serves `id`'s audio with its body held after `at` bytes until `gate` opens.
void ServeHeld(FakeDrive& f, const std::string& id, std::shared_ptr<Gate> gate, size_t at) {
  Route r = Answer(Audio(id, kTrackSize));
  r.bodyGate = std::move(gate);
  r.bodyGateAt = at;
  f.net().SetRoute(MediaTarget(id), r);
}

std::shared_ptr<zornFile> TrackOf(const std::shared_ptr<zornPlaylistDir>& pl, size_t position) {
  return pl->TracksSnapshot()->at(position);
}

// A kept playlist whose tracks the service lists at `listed` bytes.
std::shared_ptr<zornPlaylistDir> KeptPlaylist(FakeDrive& f, const std::vector<std::string>& ids,
                                              int64_t listed = kTrackSize) {
  auto pl = f.Playlist("P", ids);
  for (const auto& track : *pl->TracksSnapshot()) track->Sizebyte = listed;
  return pl;
}

TEST(ReadWaitTest, AQueuedTrackIsFetchedAtOnceAndItsReadAnsweredInFull) {
  FakeDrive f;
  for (const char* id : {"q1", "q2", "q3"}) f.Serve(id, nullptr, kTrackSize);
  // The service lists a size a little off, as it does for a file it sends in another format.
  auto pl = KeptPlaylist(f, {"q1", "q2", "q3"}, kTrackSize + 5);
  auto last = TrackOf(pl, 2);
  // Listed, not fetched: the size the service lists.
  EXPECT_EQ(last->TrackInfo().first.FileSize, static_cast<int64_t>(kTrackSize + 5));

  ReadAnswer got = ReadAt(*last, 0, 65536);
  ASSERT_TRUE(got.result.status.ok()) << got.result.status.ToString();
  EXPECT_EQ(got.bytes, Audio("q3", kTrackSize).substr(0, 65536));
  // From the transfer's start on, the size its host announced.
  EXPECT_EQ(last->TrackInfo().first.FileSize, static_cast<int64_t>(kTrackSize));
  EXPECT_TRUE(f.d.WaitForLog("read asks for: q3"));
  // Only the track asked for was fetched: no run was started.
  EXPECT_EQ(f.net().Requests(MediaTarget("q1")), 0u);
  EXPECT_TRUE(WaitUntil([&] { return f.Whole("q3", kTrackSize); }));
  // A read past the whole size ends the file.
  EXPECT_TRUE(binding::IsEndOfFile(ReadAt(*last, kTrackSize, 4096).result.status));
}

TEST(ReadWaitTest, AReadAheadOfTheTransferWaitsForItsBytesThenAnswersInFull) {
  FakeDrive f;
  auto gate = std::make_shared<Gate>();
  ServeHeld(f, "s1", gate, 65536);
  auto pl = KeptPlaylist(f, {"s1"});
  auto track = TrackOf(pl, 0);
  auto run = testing::StartRun(pl);
  ASSERT_TRUE(gate->WaitArrived(1));  // the run's transfer holds the body after 64 KiB

  // Bytes already there never wait.
  ReadAnswer early = ReadAt(*track, 1000, 4096);
  ASSERT_TRUE(early.result.status.ok());
  EXPECT_EQ(early.bytes, Audio("s1", kTrackSize).substr(1000, 4096));

  auto tail = ReadLater(track, kTrackSize - 131072, 131072);
  ASSERT_TRUE(ReadWaits(f, "s1"));
  gate->Release();
  ASSERT_TRUE(Ready(tail));
  ReadAnswer got = tail.get();
  ASSERT_TRUE(got.result.status.ok()) << got.result.status.ToString();
  EXPECT_EQ(got.bytes, Audio("s1", kTrackSize).substr(kTrackSize - 131072));
  // The run ends by itself (a second run started now would cancel it while it takes its
  // whole file as complete, and ask again).
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The read rode on the run's transfer: the host was asked once.
  EXPECT_EQ(f.net().Requests(MediaTarget("s1")), 1u);
  // Counted once, as any read.
  // Both reads add to the track's one waiting event: the bytes asked, once.
  std::vector<playTime> events;
  while (auto e = f.d.root().PlayedChan->TryReceive()) events.push_back(*e);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Readed, 4096 + 131072);
}

// A track that a read fetched ahead of its turn counts in its playlist's progress like the
// run's own transfers: the line shows it done while the run's two transfers are still held,
// and the run does not fetch it again.
TEST(ReadWaitTest, WhatAReadFetchedCountsInItsPlaylistsProgress) {
  DriveOptions options = FakeOptions();
  options.timing.progressTick = std::chrono::milliseconds(20);
  FakeDrive f(options);
  auto gate = std::make_shared<Gate>();
  ServeHeld(f, "h1", gate, 65536);
  ServeHeld(f, "h2", gate, 65536);
  f.Serve("q3", nullptr, kTrackSize);
  auto pl = KeptPlaylist(f, {"h1", "h2", "q3"});
  auto run = testing::StartRun(pl);
  ASSERT_TRUE(gate->WaitArrived(2));  // both of the run's transfers are held

  ReadAnswer got = ReadAt(*TrackOf(pl, 2), 0, 65536);
  ASSERT_TRUE(got.result.status.ok()) << got.result.status.ToString();
  ASSERT_TRUE(WaitUntil([&] { return f.Whole("q3", kTrackSize); }));
  std::string seen;
  const bool counted = WaitUntil([&] {
    for (const std::string& line : f.d.TakeOutputLines()) {
      seen += line + "\n";
      if (line.find(R"("count":3,"done":1,)") != std::string::npos) return true;
    }
    return false;
  });
  EXPECT_TRUE(counted) << seen;

  gate->Release();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.net().Requests(MediaTarget("q3")), 1u);
  EXPECT_TRUE(f.Whole("h1", kTrackSize));
  EXPECT_TRUE(f.Whole("h2", kTrackSize));
}

// Whatever keeps the bytes from coming, the read fails with an error and counts nothing.
enum class Failure { kRefused404, kRefused403, kServerError, kWaitLimit, kRemoval, kInterrupt };

struct FailureCase {
  const char* name;
  Failure failure;
  const char* logged;  // what the log says, "" for nothing particular
  bool cancelled;      // ends as an interrupted read rather than an I/O error
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedReadTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedReadTest, EndsTheReadWithAnErrorAndCountsNothing) {
  const FailureCase& c = GetParam();
  DriveOptions options = FakeOptions();
  options.timing.readWaitLimit = std::chrono::milliseconds(300);
  options.timing.retryBase = std::chrono::milliseconds(5);
  FakeDrive f(options);
  auto gate = std::make_shared<Gate>();
  auto pl = KeptPlaylist(f, {"f1"});
  auto track = TrackOf(pl, 0);
  Route refused = Answer("no such track");
  switch (c.failure) {
    case Failure::kRefused404:
      refused.status = 404;
      f.net().SetRoute(MediaTarget("f1"), refused);
      break;
    case Failure::kRefused403:
      refused.status = 403;
      f.net().SetRoute(MediaTarget("f1"), refused);
      break;
    case Failure::kServerError:
      refused.status = 503;
      f.net().SetRoute(MediaTarget("f1"), refused);
      break;
    default:
      ServeHeld(f, "f1", gate, 8192);
  }
  auto [ctx, cancel] = Context::WithCancel(Context());
  auto answer = ReadLater(track, 100000, 4096, ctx);
  if (c.failure == Failure::kRemoval || c.failure == Failure::kInterrupt) {
    ASSERT_TRUE(gate->WaitArrived(1));
    ASSERT_TRUE(ReadWaits(f, "f1"));
    if (c.failure == Failure::kRemoval) pl->RemoveFiles();
    if (c.failure == Failure::kInterrupt) cancel();
  }
  ASSERT_TRUE(Ready(answer));
  gate->Release();
  ReadAnswer got = answer.get();
  EXPECT_FALSE(got.result.status.ok());
  EXPECT_FALSE(binding::IsEndOfFile(got.result.status));
  EXPECT_EQ(got.result.status.code() == Status::Code::kCancelled, c.cancelled)
      << got.result.status.ToString();
  // A program sees an I/O error, not a refusal: the file may be read later.
  if (!c.cancelled) {
    EXPECT_EQ(binding::ErrnoOf(binding::ReadAnswer(got.result.status)), EIO)
        << got.result.status.ToString();
  }
  EXPECT_EQ(got.bytes, "");
  EXPECT_FALSE(f.d.root().PlayedChan->TryReceive()) << "a failed read was counted";
  if (*c.logged) {
    EXPECT_TRUE(f.d.WaitForLog(c.logged)) << f.d.LogText();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedReadTest,
    ::testing::Values(FailureCase{"refused_404", Failure::kRefused404, "read failed for f1", false},
                      FailureCase{"refused_403", Failure::kRefused403, "read failed for f1", false},
                      FailureCase{"host_failing", Failure::kServerError, "read failed for f1",
                                  false},
                      FailureCase{"no_byte_for_the_wait_limit", Failure::kWaitLimit,
                                  "read waited too long for f1", false},
                      FailureCase{"playlist_removed", Failure::kRemoval, "", false},
                      FailureCase{"interrupted", Failure::kInterrupt, "", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A read that comes after a refusal fails at once instead of asking the host again; once
// the wait limit has passed since, a read asks again.
TEST(ReadWaitTest, ARefusedTrackFailsLaterReadsAtOnceThenIsAskedAgain) {
  DriveOptions options = FakeOptions();
  options.timing.readWaitLimit = std::chrono::milliseconds(2000);
  FakeDrive f(options);
  Route refused = Answer("gone");
  refused.status = 410;
  f.net().SetRoute(MediaTarget("g1"), refused);
  auto pl = KeptPlaylist(f, {"g1"});
  auto track = TrackOf(pl, 0);
  EXPECT_FALSE(ReadAt(*track, 0, 4096).result.status.ok());
  EXPECT_FALSE(ReadAt(*track, 0, 4096).result.status.ok());
  EXPECT_EQ(f.net().Requests(MediaTarget("g1")), 1u);

  f.Serve("g1", nullptr, kTrackSize);
  ASSERT_TRUE(WaitUntil([&] {
    ReadAnswer got = ReadAt(*track, 0, 4096);
    return got.result.status.ok() && got.bytes == Audio("g1", kTrackSize).substr(0, 4096);
  }));
}

// ---- reads far ahead of the transfer: pieces of their own ----

namespace pieces {

constexpr int64_t kPiece = CachePieces::kPieceBytes;
// Four whole pieces and a short last one.
constexpr size_t kLongTrack = 4 * kPiece + 1000;

std::string LongAudio(const std::string& id) {
  return Audio(id, kLongTrack);
}

// Serves `id`'s long audio, ranges answered or not, the whole body held at `heldAt` (10 %).
std::shared_ptr<Gate> ServeLongHeld(FakeDrive& f, const std::string& id, bool servesRanges,
                                    size_t heldAt = kLongTrack / 10) {
  auto gate = std::make_shared<Gate>();
  Route r = Answer(LongAudio(id));
  r.bodyGate = gate;
  r.bodyGateAt = heldAt;
  r.servesRanges = servesRanges;
  f.net().SetRoute(MediaTarget(id), r);
  return gate;
}

// A kept playlist of one long track, whose run's transfer the host holds at `heldAt`.
struct HeldTransfer {
  HeldTransfer(FakeDrive& f, const std::string& id, bool servesRanges,
               size_t heldAt = kLongTrack / 10)
      : gate(ServeLongHeld(f, id, servesRanges, heldAt)),
        pl(KeptPlaylist(f, {id}, kLongTrack)),
        track(TrackOf(pl, 0)) {}
  // Starts the run; true once the host holds its transfer.
  bool Start() {
    run = testing::StartRun(pl);
    return gate->WaitArrived(1);
  }
  bool Ended() { return run.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

  std::shared_ptr<Gate> gate;
  std::shared_ptr<zornPlaylistDir> pl;
  std::shared_ptr<zornFile> track;
  std::future<void> run;
};

std::string Range(int64_t first, int64_t last) {
  return "bytes=" + std::to_string(first) + "-" + (last < 0 ? "" : std::to_string(last));
}

bool RecordExists(FakeDrive& f, const std::string& id) {
  return testing::Exists(CachePieces::RecordPath(f.Cache(id)));
}

struct AheadCase {
  const char* name;
  int64_t offset;
  size_t length;
  // The Range of each media request: the run's transfer, the read's pieces, and what the
  // transfer asks for after passing over them.
  std::vector<std::string> ranges;
};

void PrintTo(const AheadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadAheadTest : public ::testing::TestWithParam<AheadCase> {};

// The read is answered while the run's transfer stays held at 10 %; the transfer then passes
// over the pieces the read fetched, and the file ends whole with every byte asked once.
TEST_P(ReadAheadTest, FetchesTheReadsPiecesAndTheTransferPassesOverThem) {
  const AheadCase& c = GetParam();
  FakeDrive f;
  HeldTransfer held(f, "r1", /*servesRanges=*/true);
  ASSERT_TRUE(held.Start());

  ReadAnswer got = ReadAt(*held.track, c.offset, c.length);
  ASSERT_TRUE(got.result.status.ok()) << got.result.status.ToString();
  EXPECT_EQ(got.bytes, LongAudio("r1").substr(c.offset, c.length));
  EXPECT_EQ(held.gate->Arrived(), 1u) << "the read was answered from the transfer";
  EXPECT_TRUE(RecordExists(f, "r1"));

  held.gate->Release();
  ASSERT_TRUE(held.Ended());
  EXPECT_TRUE(f.Whole("r1", kLongTrack));
  EXPECT_EQ(f.net().RangesAsked(MediaTarget("r1")), c.ranges);
  // Every byte came once, but for what the transfer wrote into the first piece it found
  // there before it looked (one buffer at most).
  EXPECT_LE(f.net().BytesServed(MediaTarget("r1")), kLongTrack + 64 * 1024);
  // Whole: the record went, and reads go straight to the file.
  EXPECT_FALSE(RecordExists(f, "r1"));
  EXPECT_EQ(ReadAt(*held.track, 0, kLongTrack).bytes, LongAudio("r1"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadAheadTest,
    ::testing::Values(
        // A player reading the tags at the end: the last two pieces; the transfer ends
        // where they begin.
        AheadCase{"tail",
                  static_cast<int64_t>(kLongTrack) - 131072,
                  131072,
                  {"", Range(3 * kPiece, kLongTrack - 1)}},
        // A seek to the middle: one piece; the transfer goes on after it.
        AheadCase{"middle",
                  2 * kPiece + 100,
                  4096,
                  {"", Range(2 * kPiece, 3 * kPiece - 1), Range(3 * kPiece, -1)}},
        // A read across two pieces asks for both in one request.
        AheadCase{"across_pieces",
                  3 * kPiece - 2048,
                  4096,
                  {"", Range(2 * kPiece, 4 * kPiece - 1), Range(4 * kPiece, -1)}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The tail of a track whose transfer has not begun: the read starts the transfer, and as soon
// as the host announced the body's size, fetches its own pieces.
TEST(ReadAheadTest, TheTailOfAQueuedTrackIsFetchedAheadOfItsTransfer) {
  FakeDrive f;
  auto gate = ServeLongHeld(f, "t1", /*servesRanges=*/true);
  auto pl = KeptPlaylist(f, {"t1"}, kLongTrack);
  ReadAnswer got = ReadAt(*TrackOf(pl, 0), kLongTrack - 131072, 131072);
  ASSERT_TRUE(got.result.status.ok()) << got.result.status.ToString();
  EXPECT_EQ(got.bytes, LongAudio("t1").substr(kLongTrack - 131072));
  EXPECT_TRUE(f.d.WaitForLog("read asks for: t1"));
  EXPECT_EQ(gate->Arrived(), 1u) << "the read was answered from the transfer";
  gate->Release();
  EXPECT_TRUE(WaitUntil([&] { return f.Whole("t1", kLongTrack) && !RecordExists(f, "t1"); }));
}

// A host that answers a ranged request with its whole body: the read waits for the run's
// transfer, which is never held up by it.
TEST(ReadAheadTest, AHostIgnoringRangesMakesTheReadWaitForTheTransfer) {
  FakeDrive f;
  HeldTransfer held(f, "n1", /*servesRanges=*/false);
  ASSERT_TRUE(held.Start());

  auto tail = ReadLater(held.track, kLongTrack - 65536, 65536);
  ASSERT_TRUE(f.d.WaitForLog("piece fetch err, reads wait for the transfer: n1"));
  EXPECT_EQ(tail.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  held.gate->Release();
  ASSERT_TRUE(Ready(tail));
  ReadAnswer got = tail.get();
  ASSERT_TRUE(got.result.status.ok()) << got.result.status.ToString();
  EXPECT_EQ(got.bytes, LongAudio("n1").substr(kLongTrack - 65536));
  ASSERT_TRUE(held.Ended());
  EXPECT_TRUE(f.Whole("n1", kLongTrack));
  EXPECT_FALSE(RecordExists(f, "n1"));
}

// A failed piece fetch keeps the track's reads waiting for its transfer for the read wait
// limit only: a read after that asks for its pieces again.
TEST(ReadAheadTest, AFailedPieceFetchIsTriedAgainAfterTheWaitLimit) {
  DriveOptions options = FakeOptions();
  options.timing.readWaitLimit = std::chrono::milliseconds(200);
  FakeDrive f(options);
  HeldTransfer held(f, "a1", /*servesRanges=*/false);
  ASSERT_TRUE(held.Start());
  const auto pieceRequests = [&] {
    size_t n = 0;
    for (const std::string& range : f.net().RangesAsked(MediaTarget("a1"))) n += !range.empty();
    return n;
  };
  // Each read waits its limit for the held transfer and fails; a later one asks again.
  EXPECT_FALSE(ReadAt(*held.track, kLongTrack - 4096, 4096).result.status.ok());
  EXPECT_GE(pieceRequests(), 1u);
  EXPECT_TRUE(WaitUntil([&] {
    (void)ReadAt(*held.track, kLongTrack - 4096, 4096);
    return pieceRequests() >= 2;
  }));
  held.gate->Release();
  ASSERT_TRUE(held.Ended());
  EXPECT_TRUE(f.Whole("a1", kLongTrack));
}

// A read the program interrupts ends at once, and the piece fetch only it wanted is
// cancelled; the run's transfer still makes the file whole.
TEST(ReadAheadTest, AnInterruptedReadCancelsThePieceFetchNobodyElseWaitsFor) {
  FakeDrive f;
  auto gate = std::make_shared<Gate>();
  auto rangeGate = std::make_shared<Gate>();
  Route r = Answer(LongAudio("i1"));
  r.bodyGate = gate;
  r.bodyGateAt = kLongTrack / 10;
  r.servesRanges = true;
  r.rangeGate = rangeGate;
  f.net().SetRoute(MediaTarget("i1"), r);
  auto pl = KeptPlaylist(f, {"i1"}, kLongTrack);
  auto run = testing::StartRun(pl);
  ASSERT_TRUE(gate->WaitArrived(1));

  auto [ctx, cancel] = Context::WithCancel(Context());
  auto tail = ReadLater(TrackOf(pl, 0), kLongTrack - 4096, 4096, ctx);
  ASSERT_TRUE(rangeGate->WaitArrived(1));  // the piece fetch waits for its answer
  cancel();
  ASSERT_TRUE(Ready(tail));
  EXPECT_EQ(tail.get().result.status.code(), Status::Code::kCancelled);
  EXPECT_TRUE(f.d.WaitForLog("piece fetch cancelled: i1"));

  gate->Release();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(f.Whole("i1", kLongTrack));
  EXPECT_FALSE(RecordExists(f, "i1"));
}

// What a kill leaves during a piece fetch: pieces at the end of the file, the bytes from 0
// the transfer had written (one whole piece and a half), and a record whose last entry the
// kill cut short. A service started on those files serves the recorded pieces, never the
// holes between them (a read of one waits for its bytes), and its transfer continues at the
// first piece missing and passes over the recorded ones.
TEST(ReadAheadTest, AfterAKillTheRecordedPiecesServeAndOnlyTheRestIsFetched) {
  std::map<std::string, std::string> left;  // file name → bytes
  {
    FakeDrive f;
    HeldTransfer held(f, "k1", /*servesRanges=*/true, kPiece + kPiece / 2);
    ASSERT_TRUE(held.Start());
    ASSERT_TRUE(ReadAt(*held.track, kLongTrack - 4096, 4096).result.status.ok());
    // The moment of the kill: the files as they are now.
    for (const std::string name : {"k1", "k1.pieces"})
      left[name] = testing::ReadFile(f.d.storage() + "/" + name);
    testing::CancelRun(*held.pl);
    held.gate->Release();
    held.run.wait();
  }
  ASSERT_EQ(left["k1"].size(), kLongTrack) << "the last piece is at its place";
  // A kill in the middle of writing the next entry.
  left["k1.pieces"] += std::string("\x02\x00\x00", 3);

  FakeDrive f;
  for (const auto& [name, bytes] : left) testing::WriteFile(f.d.storage() + "/" + name, bytes);
  {
    // What the state file keeps: the size announced for the track.
    WriterLock state_lock(f.d.fs().saveMu);
    f.d.fs().SizesCache()["k1"] = kLongTrack;
  }
  auto gate = ServeLongHeld(f, "k1", /*servesRanges=*/true);
  gate->Release();
  auto pl = KeptPlaylist(f, {"k1"}, kLongTrack);
  auto track = TrackOf(pl, 0);
  track->HeadSize = kLongTrack;

  // The recorded tail is served at once, without a request.
  ReadAnswer tail = ReadAt(*track, kLongTrack - 4096, 4096);
  ASSERT_TRUE(tail.result.status.ok()) << tail.result.status.ToString();
  EXPECT_EQ(tail.bytes, LongAudio("k1").substr(kLongTrack - 4096));
  EXPECT_EQ(f.net().Requests(MediaTarget("k1")), 0u);
  // A hole is no zeros: its read waits and gets the track's bytes.
  ReadAnswer hole = ReadAt(*track, 2 * kPiece, 65536);
  ASSERT_TRUE(hole.result.status.ok()) << hole.result.status.ToString();
  EXPECT_EQ(hole.bytes, LongAudio("k1").substr(2 * kPiece, 65536));

  ASSERT_TRUE(testing::RunToEnd(pl));
  EXPECT_TRUE(f.Whole("k1", kLongTrack));
  EXPECT_FALSE(RecordExists(f, "k1"));
  // One request, from the first piece missing: the half piece after it was not recorded
  // whole, the recorded tail was not asked again.
  EXPECT_EQ(f.net().RangesAsked(MediaTarget("k1")), std::vector<std::string>{Range(kPiece, -1)});
}

// Removing the playlist removes the records with the files; an id naming a record is
// refused like the service's own files.
TEST(ReadAheadTest, RemovalTakesTheRecordAndARecordNameIsNoTrackId) {
  FakeDrive f;
  HeldTransfer held(f, "d1", /*servesRanges=*/true);
  ASSERT_TRUE(held.Start());
  ASSERT_TRUE(ReadAt(*held.track, kLongTrack - 4096, 4096).result.status.ok());
  ASSERT_TRUE(RecordExists(f, "d1"));
  held.pl->RemoveFiles();
  held.gate->Release();
  held.run.wait();
  EXPECT_TRUE(WaitUntil([&] { return !RecordExists(f, "d1") && !testing::Exists(f.Cache("d1")); }));
  EXPECT_FALSE(f.d.fs().CachePath("d1.pieces").has_value());
}

}  // namespace pieces
}  // namespace
}  // namespace zorn
