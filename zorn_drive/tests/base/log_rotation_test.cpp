// The log file under a size limit: it moves to "drive.log.1" when full, an oversized log
// is moved aside at start, no line is lost or split by a rotation, and a log-out removes
// both files for good.
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The log as the tests of this file set it up: a file in a fresh folder with a small limit;
// afterwards the log goes back to standard error.
class LogRotationTest : public ::testing::Test {
 protected:
  void TearDown() override { log::RedirectForTest(STDERR_FILENO); }

  std::string LogPath() const { return dir_.path() + "/drive.log"; }
  std::string Rotated() const { return log::RotatedPath(LogPath()); }

  // The lines of the rotated file followed by those of the current one.
  std::vector<std::string> AllLines() const {
    std::vector<std::string> lines;
    for (const std::string& text : {ReadFile(Rotated()), ReadFile(LogPath())}) {
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }

  TempDir dir_;
};

// "writer W line N" as the message of a whole log line.
const std::regex kLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log_rotation_test\.cpp:\d+: )"
                       R"(writer (\d+) line (\d+) x+$)");

TEST_F(LogRotationTest, FullLogMovesToTheRotatedFileWithoutLosingALine) {
  constexpr uint64_t kLimit = 1000;
  ASSERT_TRUE(log::OpenFile(LogPath(), kLimit).ok());
  constexpr int kLines = 100;
  for (int i = 0; i < kLines; ++i) ZLOG("writer 0 line {} {}", i, std::string(20, 'x'));

  EXPECT_LE(ReadFile(LogPath()).size(), kLimit);
  EXPECT_LE(ReadFile(Rotated()).size(), kLimit);
  EXPECT_GT(ReadFile(Rotated()).size(), kLimit / 2);
  // The two files hold the newest lines, whole and in order, up to the last one.
  const auto lines = AllLines();
  ASSERT_FALSE(lines.empty());
  int expected = kLines - static_cast<int>(lines.size());
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    EXPECT_EQ(std::stoi(m[2]), expected++) << line;
  }
  EXPECT_EQ(expected, kLines);
}

TEST_F(LogRotationTest, ConcurrentWritersNeitherLoseNorSplitLinesAcrossRotations) {
  // About 100 KB of lines in all: the log rotates several times while they are written.
  constexpr uint64_t kLimit = 24 * 1024;
  ASSERT_TRUE(log::OpenFile(LogPath(), kLimit).ok());
  constexpr int kWriters = 4;
  constexpr int kLines = 400;
  {
    std::latch start(kWriters);
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([w, &start] {
        start.arrive_and_wait();
        for (int i = 0; i < kLines; ++i)
          ZLOG("writer {} line {} {}", w, i, std::string(w + 5, 'x'));
      });
    }
  }
  // The two files hold the newest lines of all: every writer that shows there shows with
  // its newest lines, each whole, none missing from its first kept line to its last.
  std::map<int, std::vector<int>> seen;
  for (const auto& line : AllLines()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    seen[std::stoi(m[1])].push_back(std::stoi(m[2]));
  }
  ASSERT_FALSE(seen.empty());
  for (const auto& [w, numbers] : seen) {
    for (size_t k = 0; k < numbers.size(); ++k)
      ASSERT_EQ(numbers[k], kLines - static_cast<int>(numbers.size()) + static_cast<int>(k))
          << "writer " << w;
  }
  EXPECT_LE(ReadFile(LogPath()).size(), kLimit);
  EXPECT_LE(ReadFile(Rotated()).size(), kLimit);
}

TEST_F(LogRotationTest, OversizedLogIsMovedAsideBeforeTheFirstLine) {
  const std::string old = std::string(1500, 'o') + "\n";
  WriteFile(LogPath(), old);
  WriteFile(Rotated(), "older still\n");
  ASSERT_TRUE(log::OpenFile(LogPath(), 1000).ok());
  EXPECT_EQ(ReadFile(Rotated()), old);
  EXPECT_EQ(ReadFile(LogPath()), "");
  ZLOG("writer 1 line 0 xx");
  EXPECT_TRUE(std::regex_match(ReadFile(LogPath()), std::regex(R"([^\n]+writer 1 line 0 xx\n)")));
}

TEST_F(LogRotationTest, LogUnderTheLimitGrowsAtItsEnd) {
  WriteFile(LogPath(), "earlier line\n");
  ASSERT_TRUE(log::OpenFile(LogPath(), 1000).ok());
  ZLOG("writer 1 line 0 xx");
  EXPECT_EQ(ReadFile(LogPath()).rfind("earlier line\n", 0), 0u);
  EXPECT_FALSE(Exists(Rotated()));
}

TEST_F(LogRotationTest, RemovingTheFilesDeletesBothAndDropsLaterLines) {
  ASSERT_TRUE(log::OpenFile(LogPath(), 200).ok());
  for (int i = 0; i < 10; ++i) ZLOG("writer 0 line {} {}", i, std::string(30, 'x'));
  ASSERT_TRUE(Exists(Rotated()));
  EXPECT_TRUE(log::RemoveFiles().ok());
  EXPECT_FALSE(Exists(LogPath()));
  EXPECT_FALSE(Exists(Rotated()));
  // A task that logs after the log-out must not bring a file back.
  for (int i = 0; i < 10; ++i) ZLOG("writer 0 line {} {}", i, std::string(30, 'x'));
  EXPECT_FALSE(Exists(LogPath()));
  EXPECT_FALSE(Exists(Rotated()));
}

}  // namespace
}  // namespace zorn
