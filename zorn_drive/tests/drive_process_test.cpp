// The real zorn_drive program: every way it ends, what it leaves behind, and its drive as
// other programs see it.
#include "drive_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

// A token value the tests search for and expect never to find in the log, in the process's command
// line or in the saved state.
constexpr const char* kToken = "tok-9f8e7d6c5b4a39281706";

// A state file from an earlier run: settings (so the program starts offline) and one kept
// playlist whose first track is in the cache.
constexpr const char* kStoredState = R"({
 "Playlists": {"status": "ok", "message": "", "playlists": [
  {"id": "42", "name": "Mix", "owner.name": "dj", "category": "own",
   "playlist": "/api2/playlists/tracks?id=42", "Count": 10, "Download": true, "Tracks": [
    {"id": "t1", "title": "Title", "post": "Post", "artist": "Artist", "sizebyte": 9000,
     "srv": "3", "adddate": "2019-03-01 12:00:00", "file_format": "FLAC",
     "Filename": "000. Artist - Title (Post).mp3", "playlist": "42", "HeadSize": 700},
    {"id": "t2", "title": "Hidden", "sizebyte": 0, "Filename": "001. x - Hidden ().mp3"}]},
  {"id": "43", "name": "Not kept", "Download": false}]},
 "SizesCache": {"t1": 700}, "played": {}, "settings": {"format": "320", "uid": 5}
})";

// The cache file t1 holds 700 bytes, matching its SizesCache entry and HeadSize in the stored
// state, so the mounted track reads back as 700 'a' bytes.
void PrepareStoredState(DriveProcess& p) {
  std::filesystem::create_directories(p.storageDir());
  WriteFile(p.storageDir() + "/playlists.json", kStoredState);
  WriteFile(p.storageDir() + "/t1", std::string(700, 'a'));
}

// The names in a folder of the drive; a failed listing fails the test with the program's
// log attached.
std::vector<std::string> ListNames(const std::string& dir, DriveProcess& p) {
  // The error_code form of the iterator is used so that a failing listing is reported with the log
  // instead of throwing; iteration stops at the first error.
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) {
    ADD_FAILURE() << "listing " << dir << ": " << ec.message() << "\n" << p.Log() << p.Stderr();
  }
  return names;
}

// Starts the program offline from stored state and waits until its drive is mounted.
void StartMounted(DriveProcess& p, std::vector<std::string> extra = {}) {
  // Stored state is written before Start so the program finds its settings there; extra arguments
  // go after the token pair.
  PrepareStoredState(p);
  std::vector<std::string> args = {"-token", kToken};
  args.insert(args.end(), extra.begin(), extra.end());
  p.Start(args);
  ASSERT_TRUE(p.WaitForMount(20s)) << p.Log() << p.Stderr();
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class CommandLineTest : public ::testing::TestWithParam<UsageCase> {};

// A command line that cannot be used ends with status 2 and the usage text before any storage
// folder is made.
TEST_P(CommandLineTest, UnusableCommandLineEndsWithUsageAndStatus2) {
  DriveProcess p;
  p.Start(GetParam().args);
  EXPECT_EQ(p.Wait(10s), 2);
  EXPECT_NE(p.Stderr().find("Usage of zorn_drive"), std::string::npos) << p.Stderr();
  EXPECT_NE(p.Stderr().find("access token"), std::string::npos);
  EXPECT_FALSE(Exists(p.storageDir()));
}

INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest,
                         ::testing::Values(UsageCase{"undefined_option", {"-bogus"}},
                                           UsageCase{"token_without_value", {"-token"}},
                                           UsageCase{"debug_with_bad_value", {"-debug=maybe"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriveProcessTest, NoCacheFolderEndsWithStatus2) {
  // Without HOME, and with a relative XDG_CACHE_HOME, which the XDG base directory rules do not
  // accept, no cache folder can be found.
  DriveProcess p;
  p.env.erase("HOME");
  p.env["XDG_CACHE_HOME"] = "relative/cache";
  p.Start({"-token", kToken});
  EXPECT_EQ(p.Wait(10s), 2);
  EXPECT_NE(p.Stderr().find("homedir cannot be detected"), std::string::npos);
}

TEST(DriveProcessTest, MissingCacheFolderIsMadeOnFirstStart) {
  // The cache folder given does not exist yet. The log written inside it shows it was made, and
  // the missing settings still end the program with status 1 after one notice line.
  DriveProcess p;
  p.env["XDG_CACHE_HOME"] = p.home() + "/fresh-cache";
  p.Start({"-token", kToken});
  auto line = p.ReadLine(20s);  // no settings anywhere: the "close" notice, then the end
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(p.Wait(10s), 1);
  const std::string log = ReadFile(p.home() + "/fresh-cache/ZornDrive/drive.log");
  EXPECT_NE(log.find("loaded"), std::string::npos) << p.Stderr();
  EXPECT_EQ(log.find("mkdir err"), std::string::npos);
}

TEST(DriveProcessTest, LogThatCannotBeOpenedEndsWithStatus1OnStderr) {
  DriveProcess p;
  // A folder at the log's path makes opening the log fail; the system's error text goes to stderr
  // and the status is 1.
  std::filesystem::create_directories(p.storageDir() + "/drive.log");
  p.Start({"-token", kToken});
  EXPECT_EQ(p.Wait(10s), 1);
  EXPECT_NE(p.Stderr().find("Is a directory"), std::string::npos) << p.Stderr();
}

TEST(DriveProcessTest, NoSettingsAndNoneStoredSendsCloseAndEnds) {
  DriveProcess p;
  p.Start({"-token", kToken});
  // With no settings and no stored state, the program sends one close action as a JSON line and
  // then ends.
  auto line = p.ReadLine(20s);
  ASSERT_TRUE(line.has_value()) << p.Log();
  EXPECT_EQ(
      *line,
      R"({"message":"Could not load settings, please restart application","action":"close"})");
  EXPECT_EQ(p.Wait(10s), 1);
  const std::string log = p.Log();
  EXPECT_NE(log.find("loaded"), std::string::npos);
  EXPECT_NE(log.find("cannot load settings"), std::string::npos);
  EXPECT_NE(log.find("could not load settings, exiting"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
  EXPECT_EQ(log.find("mkdir err"), std::string::npos);
  // Log lines read "YYYY/MM/DD HH:MM:SS file.cpp:LINE: message".
  std::string first = log.substr(0, log.find('\n'));
  // In that layout the separators fall at indexes 4, 7 and 13: YYYY fills 0 to 3, MM 5 to 6, DD 8
  // to 9 and HH 11 to 12.
  EXPECT_TRUE(first.size() > 20 && first[4] == '/' && first[7] == '/' && first[13] == ':') << first;
  EXPECT_NE(first.find(".cpp:"), std::string::npos) << first;
}

TEST(DriveProcessTest, OfflineStartMountsTheStoredCatalogue) {
  DriveProcess p;
  StartMounted(p);
  EXPECT_TRUE(p.WaitForLog("Offline mode", 5s));
  // The opening progress line of the kept playlist, with its stored list length.
  auto line = p.ReadLine(5s);
  ASSERT_TRUE(line.has_value());
  // count and done start at 0; total is 2, the length of the stored track list, which includes the
  // hidden track.
  EXPECT_EQ(*line,
            R"({"playlist":"42","count":0,"done":0,"speed":0.0,"category":"own","total":2})");

  // Playlist 43 is not kept, so only 42 appears, at position 00.
  EXPECT_EQ(ListNames(p.mountPoint(), p), std::vector<std::string>{"00. Mix"});

  const std::string folder = p.mountPoint() + "/00. Mix";
  // t2 has sizebyte 0 and is not listed.
  EXPECT_EQ(ListNames(folder, p), std::vector<std::string>{"000. Artist - Title (Post).mp3"});

  struct stat st;
  // The track's size is its stored HeadSize of 700, its time comes from its add date, and its mode
  // is read-only.
  ASSERT_EQ(::stat((folder + "/000. Artist - Title (Post).mp3").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 700);
  EXPECT_EQ(st.st_mtime, 1551441600);  // 2019-03-01 12:00:00 UTC
  EXPECT_EQ(st.st_mode & 07777, 0444);
  EXPECT_EQ(ReadFile(folder + "/000. Artist - Title (Post).mp3"), std::string(700, 'a'));
  EXPECT_EQ(ReadFile(p.mountPoint() + "/desktop.ini"),
            "[ViewState]\nMode=\nVid=\nFolderType=Generic");

  struct statvfs vfs;
  // statvfs reports counts in f_frsize units, so blocks times frsize gives bytes; the total equals
  // the 700 bytes of the one kept track.
  ASSERT_EQ(::statvfs(p.mountPoint().c_str(), &vfs), 0);
  EXPECT_EQ(vfs.f_blocks * vfs.f_frsize, 700u);
  EXPECT_EQ(vfs.f_bavail * vfs.f_frsize, 70u);
}

TEST(DriveProcessTest, MountFailureSendsCloseNamingTheMountPoint) {
  DriveProcess p;
  PrepareStoredState(p);
  // A plain file at the mount point makes mounting fail.
  WriteFile(p.mountPoint(), "not a folder");
  p.Start({"-token", kToken});
  std::optional<std::string> notice;
  // Progress lines come before the notice, so lines are read until the output ends and the last
  // one with a message field is kept.
  while (auto line = p.ReadLine(20s))
    if (line->find("\"message\"") != std::string::npos) notice = line;
  ASSERT_TRUE(notice.has_value()) << p.Log();
  EXPECT_EQ(*notice, "{\"message\":\"Could not mount drive, please check availability of disk " +
                         p.mountPoint() + "\",\"action\":\"close\"}");
  EXPECT_EQ(p.Wait(10s), 1);
  EXPECT_NE(p.Log().find("Mount failed:"), std::string::npos);
}

TEST(DriveProcessTest, TokenIsNotInTheProcessListOrLog) {
  DriveProcess p;
  StartMounted(p);
  // /proc/<pid>/cmdline shows the flag but not its value.
  std::string cmdline = ReadFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find(kToken), std::string::npos);
  EXPECT_NE(cmdline.find("-token"), std::string::npos);
  EXPECT_EQ(p.Log().find(kToken), std::string::npos);
}

TEST(DriveProcessTest, FrontEndThatHasGoneLosesLinesButTheServiceLivesOn) {
  DriveProcess p;
  PrepareStoredState(p);
  p.Start({"-token", kToken});
  // Closing the read end makes the program's writes to stdout fail; it must still mount and keep
  // running.
  p.CloseStdout();  // the opening progress line is written into a pipe nobody reads
  ASSERT_TRUE(p.WaitForMount(20s)) << p.Log();
  // No exit status within 200 ms means the process is still running.
  EXPECT_FALSE(p.Wait(200ms).has_value());
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);  // ended by its input, not by a broken pipe
}

TEST(DriveProcessTest, EndOfInputEndsWithStatus1AndRemovesTheMount) {
  DriveProcess p;
  StartMounted(p);
  // Closing stdin makes the message reader reach end of input, which ends the program with status
  // 1 and removes the mount.
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("message scan err: EOF"), std::string::npos);
  EXPECT_FALSE(p.IsMounted());
}

TEST(DriveProcessTest, OversizedLineEndsWithStatus1) {
  DriveProcess p;
  StartMounted(p);
  // 70000 bytes with no newline are longer than the reader accepts as one line.
  p.Write(std::string(70000, 'x'));
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("message scan err: token too long"), std::string::npos);
  EXPECT_FALSE(p.IsMounted());
}

TEST(DriveProcessTest, RemoveAllDeletesDataAndEnds) {
  DriveProcess p;
  StartMounted(p);
  // The remove_all command deletes the stored state and the cache file before the program ends.
  p.Write("{\"remove_all\": \"exit\"}\n");
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("Exited"), std::string::npos);
  EXPECT_FALSE(Exists(p.storageDir() + "/playlists.json"));
  EXPECT_FALSE(Exists(p.storageDir() + "/t1"));
  EXPECT_FALSE(p.IsMounted());
}

TEST(DriveProcessTest, InterruptSavesStateAndEnds) {
  DriveProcess p;
  StartMounted(p);
  // The state file is removed first, so finding it afterwards shows that the state was saved again
  // on the interrupt.
  ASSERT_EQ(::unlink((p.storageDir() + "/playlists.json").c_str()), 0);
  ::kill(p.pid(), SIGINT);
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("Got interrupt signal. Aborting..."), std::string::npos);
  const std::string saved = ReadFile(p.storageDir() + "/playlists.json");
  EXPECT_NE(saved.find("\"Mix\""), std::string::npos);
  EXPECT_EQ(saved.find(kToken), std::string::npos);
  EXPECT_FALSE(p.IsMounted());
}

TEST(DriveProcessTest, DriveRefusesEveryChange) {
  DriveProcess p;
  StartMounted(p);
  const std::string folder = p.mountPoint() + "/00. Mix";
  const std::string track = folder + "/000. Artist - Title (Post).mp3";
  struct Change {
    const char* name;
    std::function<int()> call;
    int errnoWanted;
    const char* logged;  // nullptr: nothing
  };
  // Each change goes through the mount and must fail with the errno given; a change with a logged
  // text must also write that line to the log within 2 s. Paths that do not exist answer ENOENT
  // instead of EACCES.
  const Change changes[] = {
      // An open for writing opens the track; the write itself is refused.
      {"write",
       [&] {
         int fd = ::open(track.c_str(), O_WRONLY);
         if (fd < 0) return 0;  // the open must succeed: fail the check below
         ssize_t n = ::write(fd, "x", 1);
         // errno is saved before close, which could change it, so the check sees the write's own
         // error.
         int saved = errno;
         ::close(fd);
         errno = saved;
         return n < 0 ? -1 : 0;
       },
       EACCES, "WriteFile access denied"},
      {"unlink", [&] { return ::unlink(track.c_str()); }, EACCES, "CanDeleteFile access denied"},
      {"rename", [&] { return ::rename(track.c_str(), (folder + "/x.mp3").c_str()); }, EACCES,
       nullptr},
      {"mkdir", [&] { return ::mkdir((p.mountPoint() + "/new").c_str(), 0755); }, ENOENT, nullptr},
      {"create",
       [&] {
         int fd = ::open((folder + "/new.mp3").c_str(), O_CREAT | O_WRONLY, 0644);
         if (fd >= 0) ::close(fd);
         return fd >= 0 ? 0 : -1;
       },
       ENOENT, nullptr},
      {"rmdir", [&] { return ::rmdir(folder.c_str()); }, EACCES, nullptr},
      {"chmod", [&] { return ::chmod(track.c_str(), 0666); }, EACCES,
       "SetFileAttributes access denied"},
      {"truncate", [&] { return ::truncate(track.c_str(), 0); }, EACCES,
       "SetEndOfFile access denied"},
      {"utime", [&] { return ::utimensat(AT_FDCWD, track.c_str(), nullptr, 0); }, EACCES,
       "SetFileTime access denied"},
  };
  // errno is cleared before each call so that a call which fails without setting it is not
  // credited with an earlier value.
  for (const auto& c : changes) {
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(errno, c.errnoWanted) << c.name << ": " << std::strerror(errno);
    if (c.logged) EXPECT_TRUE(p.WaitForLog(c.logged, 2s)) << c.name;
  }
  // After all the attempts, the track still reads back as its 700 cached bytes.
  EXPECT_EQ(ReadFile(track), std::string(700, 'a'));
}

}  // namespace
}  // namespace zorn
