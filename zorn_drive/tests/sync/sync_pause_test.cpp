// Pausing the sync: a pause stops the transfers in the middle of their bodies and keeps their
// bytes, starts no list fetch or transfer, serves what is cached and fails a read of anything
// else at once; the resume continues the stopped transfers with ranged requests. Driven by the
// gates of the in-process network, so each interleaving happens the same way on every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "binding/mount.h"
#include "binding/ntstatus.h"
#include "drive/track_naming.h"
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
using testing::ListTarget;
using testing::MediaTarget;
using testing::Route;
using testing::WaitUntil;

constexpr size_t kPausedTrackSize = 300000;
constexpr size_t kHeldAt = 65536;  // the bytes a held body hands out before its gate

// A drive whose reads would wait ten minutes for bytes: a read that waited instead of failing
// at once would not end while the test waits for it.
DriveOptions PatientReads() {
  DriveOptions options = FakeOptions();
  options.timing.readWaitLimit = std::chrono::minutes(10);
  options.timing.retryBase = std::chrono::milliseconds(5);
  return options;
}

// Serves `id`'s audio with ranges; with a gate, the body is held after kHeldAt bytes.
void ServeRanged(FakeDrive& f, const std::string& id, std::shared_ptr<Gate> gate = nullptr) {
  Route r = Answer(Audio(id, kPausedTrackSize));
  r.servesRanges = true;
  if (gate) {
    r.bodyGate = std::move(gate);
    r.bodyGateAt = kHeldAt;
  }
  f.net().SetRoute(MediaTarget(id), r);
}

// Puts the first `bytes` of `id`'s audio into its cache file, with the whole size announced,
// as a transfer that was stopped (or that ended) leaves them.
void Cached(FakeDrive& f, zornFile& track, size_t bytes) {
  const std::string id = track.CurrentId();
  testing::WriteFile(f.Cache(id), Audio(id, kPausedTrackSize).substr(0, bytes));
  {
    WriterLock lock(f.d.fs().saveMu);
    f.d.fs().SizesCache()[id] = static_cast<int64_t>(kPausedTrackSize);
  }
  MutexLock lock(track.mu);
  track.HeadSize = static_cast<int64_t>(kPausedTrackSize);
}

bool Apply(FakeDrive& f, const char* line) {
  return f.d.fs().ApplyCommandLine(line);
}

struct Answered {
  binding::IoResult result;
  std::string bytes;
};

Answered ReadTrack(zornFile& track, int64_t offset, size_t length) {
  std::string out(length, '\0');
  binding::IoResult r = track.ReadFile(Context(), binding::FileInfo("\\00. P\\000. A - T.wav"),
                                       std::span<char>(out), offset);
  out.resize(r.bytes);
  return {r, out};
}

std::future<Answered> ReadTrackLater(std::shared_ptr<zornFile> track, int64_t offset,
                                     size_t length) {
  return std::async(std::launch::async, [=] { return ReadTrack(*track, offset, length); });
}

// The answer of a read of bytes not cached while paused: an I/O error (EIO at the mount).
bool PausedRefusal(const Status& status) {
  return status.code() == Status::Code::kNtStatus &&
         status.ntstatus() == binding::STATUS_UNEXPECTED_IO_ERROR;
}

bool AnsweredInTime(std::future<Answered>& answer) {
  return answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST(SyncPauseTest, APauseMidBodyKeepsTheBytesAndTheResumeContinuesThemWithARange) {
  FakeDrive f(PatientReads());
  auto gate = std::make_shared<Gate>();
  ServeRanged(f, "s1", gate);
  auto pl = f.Playlist("P", {"s1"});
  ASSERT_TRUE(Apply(f, R"({"download":"P","count":10})"));
  ASSERT_TRUE(gate->WaitArrived(1));  // the run's transfer is held after 64 KiB

  ASSERT_TRUE(Apply(f, R"({"pause":true})"));
  EXPECT_TRUE(f.d.WaitForLog("download paused, bytes kept: s1")) << f.d.LogText();
  ASSERT_TRUE(WaitUntil([&] { return !f.d.fs().cacheOwners.Held("s1"); }));
  EXPECT_FALSE(testing::RunActive(*pl));
  EXPECT_EQ(testing::ReadFile(f.Cache("s1")), Audio("s1", kPausedTrackSize).substr(0, kHeldAt));

  // Nothing starts while paused: neither a forced list fetch nor a transfer a read asks for.
  const size_t lists = f.net().Requests(ListTarget("P"));
  pl->GetTracks(true);
  EXPECT_EQ(f.net().Requests(ListTarget("P")), lists);
  Answered beyond = ReadTrack(*pl->TracksSnapshot()->front(), kHeldAt + 1000, 4096);
  EXPECT_TRUE(PausedRefusal(beyond.result.status)) << beyond.result.status.ToString();
  EXPECT_EQ(f.net().Requests(MediaTarget("s1")), 1u);

  gate->Release();
  ASSERT_TRUE(Apply(f, R"({"pause":false})"));
  ASSERT_TRUE(WaitUntil([&] { return f.Whole("s1", kPausedTrackSize); })) << f.d.LogText();
  EXPECT_EQ(f.net().Requests(ListTarget("P")), lists + 1);
  EXPECT_EQ(f.net().RangesAsked(MediaTarget("s1")),
            (std::vector<std::string>{"", "bytes=" + std::to_string(kHeldAt) + "-"}));
}

TEST(SyncPauseTest, ReadsWhilePausedServeCachedBytesAndFailOthersAtOnce) {
  FakeDrive f(PatientReads());
  ServeRanged(f, "c1");
  ServeRanged(f, "p1");
  ServeRanged(f, "u1");
  auto pl = f.Playlist("P", {"c1", "p1", "u1"});
  auto tracks = pl->TracksSnapshot();
  Cached(f, *tracks->at(0), kPausedTrackSize);  // whole
  Cached(f, *tracks->at(1), kHeldAt);           // the beginning a stopped transfer kept
  f.d.fs().SetSyncPause(PauseReason::kUser, true);

  Answered whole = ReadTrack(*tracks->at(0), 200000, 4096);
  ASSERT_TRUE(whole.result.status.ok()) << whole.result.status.ToString();
  EXPECT_EQ(whole.bytes, Audio("c1", kPausedTrackSize).substr(200000, 4096));
  Answered kept = ReadTrack(*tracks->at(1), 1000, 4096);
  ASSERT_TRUE(kept.result.status.ok()) << kept.result.status.ToString();
  EXPECT_EQ(kept.bytes, Audio("p1", kPausedTrackSize).substr(1000, 4096));

  auto pastKept = ReadTrackLater(tracks->at(1), kHeldAt + 10, 4096);
  auto none = ReadTrackLater(tracks->at(2), 0, 4096);
  ASSERT_TRUE(AnsweredInTime(pastKept));
  ASSERT_TRUE(AnsweredInTime(none));
  EXPECT_TRUE(PausedRefusal(pastKept.get().result.status));
  EXPECT_TRUE(PausedRefusal(none.get().result.status));
  EXPECT_TRUE(f.d.WaitForLog("read of bytes not cached while the sync is paused: u1"));
  EXPECT_EQ(f.net().Requests(MediaTarget("p1")), 0u);
  EXPECT_EQ(f.net().Requests(MediaTarget("u1")), 0u);
}

TEST(SyncPauseTest, APauseFailsAReadThatWaitsForItsBytes) {
  FakeDrive f(PatientReads());
  auto gate = std::make_shared<Gate>();
  ServeRanged(f, "w1", gate);
  auto pl = f.Playlist("P", {"w1"});
  auto run = testing::StartRun(pl);
  ASSERT_TRUE(gate->WaitArrived(1));
  auto waiting = ReadTrackLater(pl->TracksSnapshot()->front(), kPausedTrackSize - 4096, 4096);
  ASSERT_TRUE(WaitUntil([&] { return f.d.fs().cacheOwners.Readers("w1") == 1; }));

  f.d.fs().SetSyncPause(PauseReason::kUser, true);
  ASSERT_TRUE(AnsweredInTime(waiting));
  EXPECT_TRUE(PausedRefusal(waiting.get().result.status));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(testing::FileSize(f.Cache("w1")), static_cast<int64_t>(kHeldAt));
  gate->Release();
}

// A metered connection pauses as the user's choice does, and the sync resumes only when
// neither holds.
TEST(SyncPauseTest, TheSyncResumesOnlyWhenNeitherReasonHolds) {
  FakeDrive f(PatientReads());
  ServeRanged(f, "m1");
  auto pl = f.Playlist("P", {"m1"});
  ASSERT_TRUE(Apply(f, R"({"metered":true})"));
  ASSERT_TRUE(Apply(f, R"({"pause":true})"));
  ASSERT_TRUE(Apply(f, R"({"download":"P","count":10})"));
  EXPECT_EQ(f.net().Requests(ListTarget("P")), 0u);
  ASSERT_TRUE(Apply(f, R"({"metered":false})"));
  EXPECT_TRUE(f.d.fs().SyncPaused());
  EXPECT_EQ(f.net().Requests(ListTarget("P")), 0u);
  ASSERT_TRUE(Apply(f, R"({"pause":false})"));
  EXPECT_FALSE(f.d.fs().SyncPaused());
  EXPECT_TRUE(WaitUntil([&] { return f.Whole("m1", kPausedTrackSize); })) << f.d.LogText();
}

// The pause's commands, one table: which reasons hold after the lines.
struct CommandCase {
  const char* name;
  std::vector<const char*> lines;
  bool user;
  bool metered;
  const char* logged;  // "" for nothing particular
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class PauseCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(PauseCommandTest, SetsTheReasonsTheLinesName) {
  const CommandCase& c = GetParam();
  FakeDrive f;
  for (const char* line : c.lines) ASSERT_TRUE(Apply(f, line)) << line;
  EXPECT_EQ(f.d.root().Paused.load(), c.user);
  EXPECT_EQ(f.d.fs().syncPause.metered.load(), c.metered);
  EXPECT_EQ(f.d.fs().SyncPaused(), c.user || c.metered);
  if (*c.logged) {
    EXPECT_TRUE(f.d.WaitForLog(c.logged)) << f.d.LogText();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PauseCommandTest,
    ::testing::Values(
        CommandCase{"pause", {R"({"pause":true})"}, true, false, "sync paused by the user"},
        CommandCase{"pause_then_resume",
                    {R"({"pause":true})", R"({"pause":false})"},
                    false,
                    false,
                    "sync resumed"},
        CommandCase{"metered",
                    {R"({"metered":true})"},
                    false,
                    true,
                    "sync paused for a metered connection"},
        CommandCase{"metered_then_not",
                    {R"({"metered":true})", R"({"metered":false})"},
                    false,
                    false,
                    "sync resumed"},
        // A command without the key leaves the pause as it is.
        CommandCase{
            "other_commands_keep_it",
            {R"({"pause":true})", R"({"download":"X","count":10})", R"({"names":"stable"})"},
            true,
            false,
            ""},
        CommandCase{"null_keeps_it", {R"({"pause":true})", R"({"pause":null})"}, true, false, ""},
        CommandCase{"text_is_refused", {R"({"pause":"yes"})"}, false, false, "message read err: "},
        CommandCase{"number_is_refused", {R"({"metered":1})"}, false, false, "message read err: "}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The user's pause is in the state file, so a service started again (after a crash, or with
// the next start of the front end) is paused from its first moment: its start-up fetches no
// list. A metered hold is not saved, and a file of an older version (without the key) leaves
// the sync running.
TEST(SyncPauseStateTest, TheUsersPauseSurvivesARestartAndAMeteredHoldDoesNot) {
  std::string paused;
  std::string metered;
  {
    FakeDrive a;
    a.Playlist("P", {"r1"});
    ASSERT_TRUE(Apply(a, R"({"pause":true})"));
    // Saved with the command, not only with the next periodic save.
    paused = testing::ReadFile(a.d.fs().StatePath());
    ASSERT_TRUE(Apply(a, R"({"pause":false})"));
    ASSERT_TRUE(Apply(a, R"({"metered":true})"));
    ASSERT_TRUE(a.d.fs().SaveToDisk().ok());
    metered = testing::ReadFile(a.d.fs().StatePath());
  }
  EXPECT_NE(paused.find("\"paused\": true"), std::string::npos) << paused;
  EXPECT_NE(metered.find("\"paused\": false"), std::string::npos) << metered;

  FakeDrive b;
  testing::WriteFile(b.d.fs().StatePath(), paused);
  ASSERT_TRUE(b.d.fs().LoadFromDisk().ok());
  EXPECT_TRUE(b.d.fs().SyncPaused());
  b.net().SetRoute(ListTarget("P"), Answer(testing::ListJson({"r1"})));
  ServeRanged(b, "r1");
  auto playlists = b.d.root().Playlists.Snapshot();
  ASSERT_EQ(playlists->size(), 1u);
  (*playlists)[0]->GetTracks(true);  // as the start-up asks
  EXPECT_EQ(b.net().Requests(ListTarget("P")), 0u);
  ASSERT_TRUE(Apply(b, R"({"pause":false})"));
  EXPECT_TRUE(WaitUntil([&] { return b.Whole("r1", kPausedTrackSize); })) << b.d.LogText();
}

TEST(SyncPauseStateTest, AFileOfAnOlderVersionLoadsRunning) {
  FakeDrive old;
  testing::WriteFile(old.d.fs().StatePath(),
                     R"({"Playlists":{"status":"ok","message":"","playlists":[]},)"
                     R"("SizesCache":{},"played":{},"settings":null})");
  ASSERT_TRUE(old.d.fs().LoadFromDisk().ok());
  EXPECT_FALSE(old.d.fs().SyncPaused());
}

// Through a real mount, as a DJ program reads: a cached track reads as usual, a track whose
// bytes are not cached fails at once with EIO.
TEST(SyncPauseMountTest, ACachedTrackReadsAndAnUncachedOneFailsWithEio) {
  FakeDrive f(PatientReads());
  ServeRanged(f, "c1");
  ServeRanged(f, "u1");
  auto pl = f.Playlist("P", {"c1", "u1"});
  auto tracks = pl->TracksSnapshot();
  for (size_t i = 0; i < tracks->size(); ++i) {
    MutexLock lock(tracks->at(i)->mu);
    tracks->at(i)->Filename = DisplayName(static_cast<int64_t>(i), "A", "T", "Mix", "wav");
    tracks->at(i)->Sizebyte = static_cast<int64_t>(kPausedTrackSize);
  }
  Cached(f, *tracks->at(0), kPausedTrackSize);
  ASSERT_TRUE(Apply(f, R"({"pause":true})"));

  testing::TempDir mountDir;
  binding::Config config;
  config.Path = mountDir.path() + "/drive";
  config.FileSystem = std::shared_ptr<binding::FileSystem>(&f.d.fs(), [](binding::FileSystem*) {});
  Result<binding::MountHandle> mount = binding::Mount(config);
  ASSERT_TRUE(mount.ok()) << mount.status().ToString();
  const std::string folder = config.Path + "/00. Playlist P/";

  EXPECT_EQ(testing::ReadFile(folder + "000. A - T (Mix).wav"), Audio("c1", kPausedTrackSize));
  {
    UniqueFd fd(::open((folder + "001. A - T (Mix).wav").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd) << std::strerror(errno);
    char buf[4096];
    EXPECT_EQ(::read(fd.get(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(f.net().Requests(MediaTarget("u1")), 0u);
  EXPECT_TRUE(mount->Unmount().ok());
}

}  // namespace
}  // namespace zorn
