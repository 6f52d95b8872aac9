// The front-end channel: commands applied to the catalogue, notices, and the line reader's
// framing and end (in a child process, since the reader ends its process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::Exists;
using testing::WriteFile;

std::string CachePath(DriveFixture& d, const std::string& id) {
  return d.storage() + "/" + id;
}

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
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"42","count":20})"));
  EXPECT_TRUE(pl->Download);
  EXPECT_EQ(pl->Count, 20);
  EXPECT_TRUE(d.WaitForLog("playlist sync started"));
  // Nothing listens at the API address of the fixture: the fetch fails and says so,
  // without the token.
  EXPECT_TRUE(d.WaitForLog("dwonload pls failed: "));
  EXPECT_EQ(d.LogText().find("test-token"), std::string::npos);
}

struct StopCase {
  const char* name;
  const char* line;
};

class StopKeepingTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopKeepingTest, DeletesCachedTracksAndReportsZeros) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 20, {"t1", "t2"});
  WriteFile(CachePath(d, "t1"), "data");
  EXPECT_TRUE(d.fs().ApplyCommandLine(GetParam().line));
  EXPECT_FALSE(pl->Download);
  EXPECT_EQ(pl->Count, 0);
  EXPECT_TRUE(pl->TracksSnapshot()->empty());
  EXPECT_FALSE(Exists(CachePath(d, "t1")));
  EXPECT_EQ(d.WaitForOutput("\"playlist\":\"42\""),
            R"({"playlist":"42","count":0,"done":0,"speed":0.0,"category":"own","total":0})");
}

INSTANTIATE_TEST_SUITE_P(Commands, StopKeepingTest,
                         ::testing::Values(StopCase{"count_zero", R"({"download":"42","count":0})"},
                                           StopCase{"remove", R"({"remove":"42"})"},
                                           StopCase{"count_missing", R"({"download":"42"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelTest, WrongTypedCommandIsLoggedAndChangesNothing) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 10, {"t1"});
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"download":"42","count":"20"})"));
  EXPECT_TRUE(d.fs().ApplyCommandLine("not json"));
  EXPECT_EQ(pl->Count, 10);
  EXPECT_TRUE(pl->Download);
  EXPECT_NE(d.LogText().find("message read err: "), std::string::npos);
}

TEST(ChannelTest, RemoveAllOtherThanExitIsIgnoredButOtherKeysApply) {
  DriveFixture d;
  auto pl = d.AddPlaylist("42", 10, {"t1"});
  EXPECT_TRUE(d.fs().ApplyCommandLine(R"({"remove_all":"yes","remove":"42"})"));
  EXPECT_FALSE(pl->Download);
}

TEST(ChannelTest, RemoveAllDeletesEveryKeptPlaylistAndTheStateFile) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {"a"});
  d.AddPlaylist("2", 20, {"b"});
  d.AddPlaylist("3", 50, {"c"});
  for (auto id : {"a", "b", "c"}) WriteFile(CachePath(d, id), "x");
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  EXPECT_FALSE(d.fs().ApplyCommandLine(R"({"remove_all": "exit"})"));
  for (auto id : {"a", "b", "c"}) EXPECT_FALSE(Exists(CachePath(d, id))) << id;
  EXPECT_FALSE(Exists(d.fs().StatePath()));
}

TEST(ChannelTest, UnknownIdAndEmptyIdPlaylistAreLeftAlone) {
  DriveFixture d;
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
  a->RemoveFiles();
  EXPECT_TRUE(Exists(CachePath(d, "shared")));
  EXPECT_FALSE(Exists(CachePath(d, "onlyA")));
}

TEST(CleanupTest, DeletesWhatNoKeptPlaylistListsAndSparesStateAndLogs) {
  DriveFixture d;
  d.AddPlaylist("A", 10, {"kept"});
  d.AddPlaylist("B", 0, {"dropped"});
  for (auto name :
       {"kept", "dropped", "stray", "playlists.json", "drive.log", "x.json", "y.log", ".hidden"})
    WriteFile(CachePath(d, name), "x");
  ASSERT_EQ(::mkdir(CachePath(d, "emptydir").c_str(), 0755), 0);
  d.fs().CleanupStorage();
  for (auto name : {"kept", "playlists.json", "drive.log", "x.json", "y.log", ".hidden"})
    EXPECT_TRUE(Exists(CachePath(d, name))) << name;
  for (auto name : {"dropped", "stray", "emptydir"}) {
    EXPECT_FALSE(Exists(CachePath(d, name))) << name;
    EXPECT_NE(d.LogText().find(std::string("removed: ") + name), std::string::npos) << name;
  }
}

// Runs the reader over `input` in a child process and returns its exit status.
int RunReader(DriveFixture& d, const std::string& input) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[1]);
    d.fs().MessagesReader(fds[0]);
  }
  ::close(fds[0]);
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = ::write(fds[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MessagesReaderTest, FramingVariantsAreAllAppliedThenEndOfInputEnds) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {});
  d.AddPlaylist("2", 10, {});
  d.AddPlaylist("3", 10, {});
  std::string input = "{\"remove\":\"1\"}\n{\"remove\":\"2\"}\r\n{\"remove\":\"3\"}";
  EXPECT_EQ(RunReader(d, input), 1);
  auto lines = d.TakeOutputLines();  // one zero line per removal, in order
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"playlist\":\"1\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"playlist\":\"3\""), std::string::npos);
  EXPECT_NE(d.LogText().find("message scan err: EOF"), std::string::npos);
}

TEST(MessagesReaderTest, LineLimitCountsTheLineEnd) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {});
  // 65535 bytes and "\n" fit exactly: the line is read (and is not JSON).
  std::string fits = std::string(65535, ' ') + "\n{\"remove\":\"1\"}\n";
  EXPECT_EQ(RunReader(d, fits), 1);
  EXPECT_NE(d.LogText().find("message scan err: EOF"), std::string::npos);
  EXPECT_EQ(d.TakeOutputLines().size(), 1u);

  DriveFixture e;
  std::string tooLong = std::string(65536, ' ') + "\n";
  EXPECT_EQ(RunReader(e, tooLong), 1);
  EXPECT_NE(e.LogText().find("message scan err: token too long"), std::string::npos);
}

TEST(MessagesReaderTest, RemoveAllEndsWithExited) {
  DriveFixture d;
  d.AddPlaylist("1", 10, {"a"});
  WriteFile(CachePath(d, "a"), "x");
  EXPECT_EQ(RunReader(d, "{\"remove_all\":\"exit\"}\n{\"remove\":\"1\"}\n"), 1);
  EXPECT_NE(d.LogText().find("Exited"), std::string::npos);
  EXPECT_EQ(d.LogText().find("message scan err"), std::string::npos);
  EXPECT_FALSE(Exists(CachePath(d, "a")));
}

}  // namespace
}  // namespace zorn
