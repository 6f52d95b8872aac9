// The front-end channel: commands applied to the catalogue, notices, and the line reader's
// framing and how the reading ends.
#include "channel/channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "base/unique_fd.h"
#include "drive/drive_naming.h"
#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::Exists;
using testing::WriteFile;

// Cache files sit straight in the storage folder under the track's id, so a test makes or checks a
// track's cached bytes by this path.
std::string CachePath(DriveFixture& d, const std::string& id) {
  return d.storage() + "/" + id;
}

// The notice is one compact JSON line with the message key before the action key, so the test
// compares the exact text rather than parsing it.
TEST(ChannelTest, NoticeLineIsCompactWithMessageThenAction) {
  DriveFixture d;
  d.fs().SendMessage("close", "Could not mount drive, please check availability of disk Q:");
  auto lines = d.TakeOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      R"({"message":"Could not mount drive, please check availability of disk Q:","action":"close"})");
}

TEST(ChannelTest, SyncCommandKeepsPlaylistAndFetchesItsList) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 0, {});
  // A download command with a count marks the playlist kept with that count and starts a fetch of
  // its list on a task; the fixture's API address has no listener, so that fetch fails.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"42","count":20})"));
  EXPECT_TRUE(pl->Download);
  EXPECT_EQ(pl->Count, 20);
  EXPECT_TRUE(d.WaitForLog("playlist sync started"));
  // Nothing listens at the API address of the fixture: the fetch fails and says so,
  // without the token.
  EXPECT_TRUE(d.WaitForLog("dwonload pls failed: "));
  EXPECT_EQ(d.LogText().find("test-token"), std::string::npos);
}

// A sync command that repeats the playlist's choice while its run goes on leaves the run
// alone (a burst of them used to restart it each time); another count makes way for a new
// run.
TEST(ChannelTest, IdenticalSyncCommandLeavesTheRunningRunAlone) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 20, {});
  // A run already under way is set up by hand: a cancellable child of the drive's task context is
  // placed in Downloading, so each command finds a run going on.
  auto [run, cancel] = Context::WithCancel(d.fs().TaskContext());
  {
    MutexLock lock(pl->mu);
    pl->Downloading = run;
    pl->DownloadCancel = cancel;
  }
  // Three identical commands in a row; each must find the same run and leave it in place.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"42","count":20})"));
  EXPECT_TRUE(d.WaitForLog("dwonload pls failed: "));  // the list is still asked for
  {
    MutexLock lock(pl->mu);
    ASSERT_TRUE(pl->Downloading.has_value());
    // Equality with the installed context shows no new run replaced it, and the next check shows
    // none cancelled it.
    EXPECT_TRUE(*pl->Downloading == run);
  }
  EXPECT_FALSE(run.Done());
  // A different count is a new choice: Downloading is cleared and the count becomes 50, leaving
  // room for a new run.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"42","count":50})"));
  MutexLock lock(pl->mu);
  EXPECT_FALSE(pl->Downloading.has_value());
  EXPECT_EQ(pl->Count, 50);
}

TEST(ChannelTest, NamesCommandSwitchesTheNamingAndOtherTextsAreRefused) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 20, {});
  // "stable" names folders by the playlist name alone and "numbered" puts an index in front; any
  // other value is logged as refused and the naming stays as it was.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"names":"stable"})"));
  EXPECT_EQ(d.root().Names.load(), Naming::kStable);
  EXPECT_EQ(FolderNamed(d.root(), "Playlist 42"), pl);
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"names":"sorted"})"));
  EXPECT_TRUE(d.WaitForLog("message refused: names"));
  EXPECT_EQ(d.root().Names.load(), Naming::kStable);
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"names":"numbered"})"));
  // Switching back renames folders at once: the numbered name opens the playlist and the stable
  // one opens nothing.
  EXPECT_EQ(FolderNamed(d.root(), "00. Playlist 42"), pl);
  EXPECT_EQ(FolderNamed(d.root(), "Playlist 42"), nullptr);
}

// {"limit":N} sets the downloads' shared budget; 0 turns it off; a line without the key, or
// with a value of the wrong type, leaves it as it was.
TEST(ChannelTest, LimitCommandSetsTheSharedDownloadLimit) {
  DriveFixture d;
  // The limit is one object shared through the fixture's environment, so its Rate shows what each
  // command set.
  http::BandwidthLimit& limit = *d.fs().env().downloadLimit;
  EXPECT_EQ(limit.Rate(), 0);
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"limit":5000000})"));
  EXPECT_EQ(limit.Rate(), 5000000);
  EXPECT_TRUE(d.WaitForLog("download limit 5000000 bytes a second"));
  // A line without the limit key leaves the rate as it was.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"names":"stable"})"));
  EXPECT_EQ(limit.Rate(), 5000000);
  // A string where a number belongs makes the whole line fail to read, logged as a read error, so
  // the rate stays at 5000000.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"limit":"1000000"})"));
  EXPECT_TRUE(d.WaitForLog("message read err"));
  EXPECT_EQ(limit.Rate(), 5000000);
  // Zero turns the limit off, the same rate of 0 the drive starts with.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"limit":0})"));
  EXPECT_EQ(limit.Rate(), 0);
}

// One command line that ends a playlist's keeping, with a name that gtest shows in the test's
// name.
struct StopCase {
  const char* name;
  const char* line;
};

class StopKeepingTest : public ::testing::TestWithParam<StopCase> {};

// Every stop form clears Download and Count, empties the track list, deletes the tracks' cached
// files and reports one progress line of zeros for the playlist.
TEST_P(StopKeepingTest, DeletesCachedTracksAndReportsZeros) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 20, {"t1", "t2"});
  WriteFile(CachePath(d, "t1"), "data");
  EXPECT_TRUE(d.fs().ApplyCommandLine(GetParam().line));
  EXPECT_FALSE(pl->Download);
  EXPECT_EQ(pl->Count, 0);
  EXPECT_TRUE(pl->TracksSnapshot()->empty());
  EXPECT_FALSE(Exists(CachePath(d, "t1")));
  // The first output line that names playlist 42 is compared in full, which pins the key order and
  // the zero speed's "0.0" format.
  EXPECT_EQ(d.WaitForOutput("\"playlist\":\"42\""),
            R"({"playlist":"42","count":0,"done":0,"speed":0.0,"category":"own","total":0})");
}

// A download command with no count acts the same as one with count 0.
INSTANTIATE_TEST_SUITE_P(Commands, StopKeepingTest,
                         ::testing::Values(StopCase{"count_zero", R"({"download":"42","count":0})"},
                                           StopCase{"remove", R"({"remove":"42"})"},
                                           StopCase{"count_missing", R"({"download":"42"})"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ChannelTest, WrongTypedCommandIsLoggedAndChangesNothing) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 10, {"t1"});
  // A count given as a string spoils the whole line, and text that is not JSON is refused the same
  // way; both still return true, so a reader goes on to the next line.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"42","count":"20"})"));
  EXPECT_TRUE(d.fs().ApplyCommandLine("not json"));
  EXPECT_EQ(pl->Count, 10);
  EXPECT_TRUE(pl->Download);
  EXPECT_NE(d.LogText().find("message read err: "), std::string::npos);
}

TEST(ChannelTest, RemoveAllOtherThanExitIsIgnoredButOtherKeysApply) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 10, {"t1"});
  // remove_all acts only on the value "exit"; here it is ignored while the line's remove key still
  // applies.
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"remove_all":"yes","remove":"42"})"));
  EXPECT_FALSE(pl->Download);
}

TEST(ChannelTest, RemoveAllDeletesEveryKeptPlaylistAndTheStateFile) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {"a"});
  d.AddPlaylist("2", 20, {"b"});
  d.AddPlaylist("3", 50, {"c"});
  for (auto id : {"a", "b", "c"}) WriteFile(CachePath(d, id), "x");
  // The state file is saved first, so the test can see remove_all delete it.
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  // remove_all "exit" returns false, the answer that ends the reading after this line.
  EXPECT_FALSE(d.fs().ApplyCommandLine(R"({"remove_all": "exit"})"));
  for (auto id : {"a", "b", "c"}) EXPECT_FALSE(Exists(CachePath(d, id))) << id;
  EXPECT_FALSE(Exists(d.fs().StatePath()));
}

TEST(ChannelTest, UnknownIdAndEmptyIdPlaylistAreLeftAlone) {
  DriveFixture d;
  // Neither command names the playlist with an empty id, and it stays as it was; a remove of the
  // unknown id 99 changes nothing.
  auto unnamed = d.AddPlaylist("", 10, {"t1"});
  auto other = d.AddPlaylist("7", 10, {"t2"});
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"remove":"99"})"));
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"7","count":20})"));
  EXPECT_TRUE(unnamed->Download);
  EXPECT_EQ(unnamed->Count, 10);
  EXPECT_EQ(other->Count, 20);
}

TEST(ChannelTest, RemovalKeepsTracksAnotherKeptPlaylistLists) {
  DriveFixture d;
  auto a = d.AddPlaylist("A", 10, {"shared", "onlyA"});
  d.AddPlaylist("B", 10, {"shared"});
  WriteFile(CachePath(d, "shared"), "x");
  WriteFile(CachePath(d, "onlyA"), "x");
  // RemoveFiles deletes only cached tracks that no other kept playlist lists: "shared" stays
  // because B keeps it, "onlyA" goes.
  a->RemoveFiles();
  EXPECT_TRUE(Exists(CachePath(d, "shared")));
  EXPECT_FALSE(Exists(CachePath(d, "onlyA")));
}

TEST(CleanupTest, DeletesWhatNoKeptPlaylistListsAndSparesStateAndLogs) {
  DriveFixture d;
  // B has count 0, so it is not kept and its track "dropped" counts as unlisted.
  d.AddPlaylist("A", 10, {"kept"});
  d.AddPlaylist("B", 0, {"dropped"});
  for (auto name :
       {"kept", "dropped", "stray", "playlists.json", "drive.log", "x.json", "y.log", ".hidden"})
    WriteFile(CachePath(d, name), "x");
  // An empty folder is removed by the clean-up like an unlisted file.
  ASSERT_EQ(::mkdir(CachePath(d, "emptydir").c_str(), 0755), 0);
  // Files ending in .json or .log and dot-files are spared; every other unlisted entry is deleted
  // and logged as "removed: <name>".
  d.fs().CleanupStorage();
  for (auto name : {"kept", "playlists.json", "drive.log", "x.json", "y.log", ".hidden"})
    EXPECT_TRUE(Exists(CachePath(d, name))) << name;
  for (auto name : {"dropped", "stray", "emptydir"}) {
    EXPECT_FALSE(Exists(CachePath(d, name))) << name;
    EXPECT_NE(d.LogText().find(std::string("removed: ") + name), std::string::npos) << name;
  }
}

// Runs the reader over `input` (written by a thread of its own, as a pipe holds less than
// the longest line) and returns how the reading ended.
ChannelEnd RunReader(DriveFixture& d, const std::string& input) {
  // A pipe failure comes back as a broken end with errno's status, the same shape as any other
  // broken reading.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {ChannelEnd::Kind::kBroken, Status::FromErrno(errno)};
  UniqueFd readEnd(fds[0]);
  // The write end moves into the thread and closes when the thread finishes, so the reader then
  // meets end of input.
  std::thread writer([writeEnd = UniqueFd(fds[1]), &input] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(writeEnd.get(), input.data() + off, input.size() - off);
      // A failed or empty write, such as EPIPE once the reader closed its end, stops the writer.
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  });
  ChannelEnd end = ReadCommands(d.fs(), readEnd.get(), d.fs().TaskContext());
  readEnd.reset();  // a writer still blocked on a full pipe gets EPIPE
  writer.join();
  return end;
}

TEST(MessagesReaderTest, FramingVariantsAreAllAppliedThenEndOfInputEnds) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {});
  d.AddPlaylist("2", 10, {});
  d.AddPlaylist("3", 10, {});
  // The line ends are LF, CRLF and none: the last line ends with the input and is still applied.
  std::string input = "{\"remove\":\"1\"}\n{\"remove\":\"2\"}\r\n{\"remove\":\"3\"}";
  const ChannelEnd end = RunReader(d, input);
  // End of input ends the reading as broken, with "EOF" as its cause.
  EXPECT_EQ(end.kind, ChannelEnd::Kind::kBroken);
  EXPECT_EQ(end.cause.ToString(), "EOF");
  auto lines = d.TakeOutputLines();  // one zero line per removal, in order
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"playlist\":\"1\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"playlist\":\"3\""), std::string::npos);
}

TEST(MessagesReaderTest, LineLimitCountsTheLineEnd) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {});
  // 65535 bytes and "\n" fit exactly: the line is read (and is not JSON).
  std::string fits = std::string(65535, ' ') + "\n{\"remove\":\"1\"}\n";
  const ChannelEnd fitted = RunReader(d, fits);
  EXPECT_EQ(fitted.kind, ChannelEnd::Kind::kBroken);
  EXPECT_EQ(fitted.cause.ToString(), "EOF");
  // Only the removal writes an output line; the blank line applies nothing and the reading goes
  // on.
  EXPECT_EQ(d.TakeOutputLines().size(), 1u);

  // A fresh fixture keeps the first run's output and playlists out of the second.
  DriveFixture e;
  std::string tooLong = std::string(65536, ' ') + "\n";
  const ChannelEnd cut = RunReader(e, tooLong);
  EXPECT_EQ(cut.kind, ChannelEnd::Kind::kBroken);
  EXPECT_EQ(cut.cause.code(), Status::Code::kInvalidArgument);
  EXPECT_EQ(cut.cause.ToString(), "token too long");
}

TEST(MessagesReaderTest, RemoveAllEndsTheReadingBeforeTheNextLine) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {"a"});
  d.AddPlaylist("2", 0, {});
  WriteFile(CachePath(d, "a"), "x");
  const ChannelEnd end =
      RunReader(d, "{\"remove_all\":\"exit\"}\n{\"download\":\"2\",\"count\":10}\n");
  EXPECT_EQ(end.kind, ChannelEnd::Kind::kLoggedOut);
  EXPECT_FALSE(Exists(CachePath(d, "a")));
  EXPECT_FALSE(Exists(d.fs().StatePath()));
  EXPECT_EQ(d.LogText().find("playlist sync started"), std::string::npos)
      << "the line after it was applied";
}

// A stop ends a reader whose input stays open and silent, as the front end's does.
TEST(MessagesReaderTest, StopEndsAReaderOfASilentInput) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {});
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Both ends stay open, so the reader never sees end of input and only a stop can end it.
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  std::optional<ChannelEnd> end;
  // The reader runs as a drive task so that StopTasks can end it while it blocks on the pipe.
  ASSERT_TRUE(
      d.fs().Spawn([&] { end = ReadCommands(d.fs(), readEnd.get(), d.fs().TaskContext()); }).ok());
  const std::string line = "{\"remove\":\"1\"}\n";
  ASSERT_EQ(::write(writeEnd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The removal's line of zeros: the reader runs and waits for the next line.
  ASSERT_NE(d.WaitForOutput("\"playlist\":\"1\""), "");
  // The test relies on StopTasks returning only after the reader's task has ended, as end is
  // checked right after.
  d.fs().StopTasks();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->kind, ChannelEnd::Kind::kStopped);
}

}  // namespace
}  // namespace zorn
