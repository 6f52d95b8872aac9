// The real zorn_drive program: every way it ends, what it leaves behind, and its drive as
// other programs see it.
#include "drive_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "scoped_mount.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Exists;
using testing::ReadFile;
using testing::WriteFile;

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

void PrepareStoredState(DriveProcess& p) {
  std::filesystem::create_directories(p.storageDir());
  WriteFile(p.storageDir() + "/playlists.json", kStoredState);
  WriteFile(p.storageDir() + "/t1", std::string(700, 'a'));
}

// The names in a folder of the drive; a failed listing fails the test with the program's
// log attached.
std::vector<std::string> ListNames(const std::string& dir, DriveProcess& p) {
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
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DriveProcessTest, VersionIsPrintedAndNothingIsMade) {
  DriveProcess p;
  p.Start({"-version"});
  auto line = p.ReadLine(10s);
  ASSERT_TRUE(line.has_value()) << p.Stderr();
  EXPECT_EQ(*line, "zorn_drive " ZORN_VERSION);
  EXPECT_EQ(p.Wait(10s), 0);
  EXPECT_FALSE(Exists(p.storageDir()));
}

TEST(DriveProcessTest, NoCacheFolderEndsWithStatus2) {
  DriveProcess p;
  p.env.erase("HOME");
  p.env["XDG_CACHE_HOME"] = "relative/cache";
  p.Start({"-token", kToken});
  EXPECT_EQ(p.Wait(10s), 2);
  EXPECT_NE(p.Stderr().find("homedir cannot be detected"), std::string::npos);
}

TEST(DriveProcessTest, MissingCacheFolderIsMadeOnFirstStart) {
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
  std::filesystem::create_directories(p.storageDir() + "/drive.log");
  p.Start({"-token", kToken});
  EXPECT_EQ(p.Wait(10s), 1);
  EXPECT_NE(p.Stderr().find("Is a directory"), std::string::npos) << p.Stderr();
}

TEST(DriveProcessTest, NoSettingsAndNoneStoredSendsCloseAndEnds) {
  DriveProcess p;
  p.Start({"-token", kToken});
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
  EXPECT_TRUE(first.size() > 20 && first[4] == '/' && first[7] == '/' && first[13] == ':') << first;
  EXPECT_NE(first.find(".cpp:"), std::string::npos) << first;
}

TEST(DriveProcessTest, OfflineStartMountsTheStoredCatalogue) {
  DriveProcess p;
  // The storage folder on a disk of its own: the drive's free space is that disk's.
  std::filesystem::create_directories(p.storageDir());
  auto disk = testing::SmallTmpfs(p.storageDir(), 1024);
  if (!disk->ok()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk->error;
  StartMounted(p);
  EXPECT_TRUE(p.WaitForLog("Offline mode", 5s));
  // The opening progress line of the kept playlist, with its stored list length.
  auto line = p.ReadLine(5s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            R"({"playlist":"42","count":0,"done":0,"speed":0.0,"category":"own","total":2})");

  EXPECT_EQ(ListNames(p.mountPoint(), p), std::vector<std::string>{"00. Mix"});

  const std::string folder = p.mountPoint() + "/00. Mix";
  EXPECT_EQ(ListNames(folder, p),
            (std::vector<std::string>{"000. Artist - Title (Post).mp3", "00. Mix.m3u8"}));

  struct stat st;
  ASSERT_EQ(::stat((folder + "/000. Artist - Title (Post).mp3").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 700);
  EXPECT_EQ(st.st_mtime, 1551441600);  // 2019-03-01 12:00:00 UTC
  EXPECT_EQ(st.st_mode & 07777, 0444);
  EXPECT_EQ(ReadFile(folder + "/000. Artist - Title (Post).mp3"), std::string(700, 'a'));
  EXPECT_EQ(ReadFile(p.mountPoint() + "/desktop.ini"),
            "[ViewState]\nMode=\nVid=\nFolderType=Generic");

  // `df` on the drive: the kept track's 700 bytes and the storage disk's free space. The
  // drive's log grows on that disk too, so a pair of figures counts when the disk's did
  // not move while the drive's were read.
  auto freeOf = [](const std::string& path) {
    struct statvfs sv {};
    EXPECT_EQ(::statvfs(path.c_str(), &sv), 0) << path;
    return std::pair<uint64_t, uint64_t>(sv.f_bfree * sv.f_frsize, sv.f_bavail * sv.f_frsize);
  };
  bool compared = false;
  for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
    const auto before = freeOf(p.storageDir());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(p.mountPoint().c_str(), &vfs), 0);
    if (freeOf(p.storageDir()) != before) continue;
    compared = true;
    EXPECT_EQ(vfs.f_blocks * vfs.f_frsize, 700u + before.first);
    EXPECT_EQ(vfs.f_bfree * vfs.f_frsize, before.first);
    EXPECT_EQ(vfs.f_bavail * vfs.f_frsize, before.second);
    EXPECT_GT(before.second, 900u * 1024);
  }
  EXPECT_TRUE(compared) << "the storage disk never held still";
}

TEST(DriveProcessTest, MountFailureSendsCloseNamingTheMountPoint) {
  DriveProcess p;
  PrepareStoredState(p);
  WriteFile(p.mountPoint(), "not a folder");
  p.Start({"-token", kToken});
  std::optional<std::string> notice;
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
  std::string cmdline = ReadFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find(kToken), std::string::npos);
  EXPECT_NE(cmdline.find("-token"), std::string::npos);
  EXPECT_EQ(p.Log().find(kToken), std::string::npos);
}

TEST(DriveProcessTest, FrontEndThatHasGoneLosesLinesButTheServiceLivesOn) {
  DriveProcess p;
  PrepareStoredState(p);
  p.Start({"-token", kToken});
  p.CloseStdout();  // the opening progress line is written into a pipe nobody reads
  ASSERT_TRUE(p.WaitForMount(20s)) << p.Log();
  EXPECT_FALSE(p.Wait(200ms).has_value());
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);  // ended by its input, not by a broken pipe
}

TEST(DriveProcessTest, EndOfInputEndsWithStatus1AndRemovesTheMount) {
  DriveProcess p;
  StartMounted(p);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("message scan err: EOF"), std::string::npos);
  EXPECT_FALSE(p.IsMounted());
}

// Closing the front end ends the input: a pick it sent a moment before must not wait
// for a periodic save that never comes. The state file is written before the end.
TEST(DriveProcessTest, EndOfInputSavesTheLatestPicks) {
  DriveProcess p;
  p.env["ZORN_DRIVE_TEST_TIMING"] = "reportPeriod=600000";  // no periodic save in this run
  StartMounted(p);
  const std::string state = p.storageDir() + "/playlists.json";
  p.Write("{\"download\":\"43\",\"count\":20}\n");
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("message scan err: EOF"), std::string::npos);
  const std::string saved = ReadFile(state);
  const size_t kept = saved.find("\"id\": \"43\"");
  ASSERT_NE(kept, std::string::npos) << saved;
  EXPECT_NE(saved.find("\"Count\": 20", kept), std::string::npos) << saved;
  EXPECT_EQ(saved.find(kToken), std::string::npos);
  EXPECT_FALSE(p.IsMounted());
}

TEST(DriveProcessTest, OversizedLineEndsWithStatus1) {
  DriveProcess p;
  StartMounted(p);
  p.Write(std::string(70000, 'x'));
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_NE(p.Log().find("message scan err: token too long"), std::string::npos);
  EXPECT_FALSE(p.IsMounted());
}

// Every regular file under `dir` whose name or contents hold `needle`.
std::vector<std::string> FilesNaming(const std::string& dir, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    if (it->path().filename().string().find(needle) != std::string::npos ||
        ReadFile(path).find(needle) != std::string::npos)
      found.push_back(path);
  }
  return found;
}

TEST(DriveProcessTest, RemoveAllDeletesDataAndEnds) {
  DriveProcess p;
  // A log from before, over the limit, that names the account: it becomes drive.log.1 at
  // the start, and the new drive.log stays under the limit for the rest of the test.
  p.env["ZORN_DRIVE_TEST_LOG_LIMIT"] = "16384";
  std::filesystem::create_directories(p.storageDir());
  std::string earlier;
  while (earlier.size() < 20000)
    earlier += "2024/01/01 12:00:00 read_file.cpp:18: t1 READ FILE offset: 0 need: 8191\n";
  WriteFile(p.storageDir() + "/drive.log", earlier);
  StartMounted(p, {"-debug"});
  ASSERT_EQ(ReadFile(p.storageDir() + "/drive.log.1"), earlier);
  // Reads that the log records by track id.
  const std::string track = p.mountPoint() + "/00. Mix/000. Artist - Title (Post).mp3";
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ReadFile(track).size(), 700u);
  // The log as the service writes it, held open to see what it wrote before it went.
  UniqueFd log(::open((p.storageDir() + "/drive.log").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(log);
  ASSERT_NE(ReadFile(p.storageDir() + "/drive.log").find("t1 READ FILE"), std::string::npos);

  p.Write("{\"remove_all\": \"exit\"}\n");
  EXPECT_EQ(p.Wait(20s), 1);
  std::string written;
  char buf[4096];
  for (ssize_t n; (n = ::read(log.get(), buf, sizeof buf)) > 0;) written.append(buf, n);
  EXPECT_NE(written.find("Exited"), std::string::npos) << written;
  // Nothing is left in the storage folder, and nothing in the home names the account.
  EXPECT_THAT(testing::FolderNames(p.storageDir()), ::testing::IsEmpty());
  EXPECT_FALSE(Exists(p.storageDir() + "/drive.log"));
  EXPECT_FALSE(Exists(p.storageDir() + "/drive.log.1"));
  EXPECT_FALSE(p.IsMounted());
  for (const std::string& needle :
       {std::string(kToken), std::string("t1 READ"), std::string("\"t1\"")})
    EXPECT_THAT(FilesNaming(p.home(), needle), ::testing::IsEmpty()) << needle;
}

TEST(DriveProcessTest, LogRotatesAtItsLimitWhileReadsGoOn) {
  DriveProcess p;
  p.env["ZORN_DRIVE_TEST_LOG_LIMIT"] = "4096";
  StartMounted(p, {"-debug"});
  const std::string track = p.mountPoint() + "/00. Mix/000. Artist - Title (Post).mp3";
  UniqueFd fd(::open(track.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Every read is logged with its offset; each one reads right while the log rotates
  // under it many times.
  constexpr int kReads = 300;
  for (int i = 0; i < kReads; ++i) {
    char c = 0;
    ASSERT_EQ(::pread(fd.get(), &c, 1, i), 1) << i;
    ASSERT_EQ(c, 'a');
  }
  const std::string logPath = p.storageDir() + "/drive.log";
  ASSERT_TRUE(Exists(logPath + ".1"));
  EXPECT_LE(ReadFile(logPath).size(), 4096u);
  EXPECT_LE(ReadFile(logPath + ".1").size(), 4096u);
  // The read lines of the two files are the newest reads, in order, none missing.
  std::vector<int> offsets;
  for (const std::string& text : {ReadFile(logPath + ".1"), ReadFile(logPath)}) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find("t1 READ FILE offset: ");
      if (at == std::string::npos) continue;
      offsets.push_back(std::stoi(line.substr(at + 21)));
    }
  }
  ASSERT_FALSE(offsets.empty());
  for (size_t k = 0; k < offsets.size(); ++k)
    EXPECT_EQ(offsets[k], kReads - static_cast<int>(offsets.size()) + static_cast<int>(k));
}

TEST(DriveProcessTest, OversizedLogIsRotatedAtStart) {
  DriveProcess p;
  p.env["ZORN_DRIVE_TEST_LOG_LIMIT"] = "4096";
  std::filesystem::create_directories(p.storageDir());
  const std::string old = std::string(10000, 'o') + "\n";
  WriteFile(p.storageDir() + "/drive.log", old);
  StartMounted(p);
  EXPECT_EQ(ReadFile(p.storageDir() + "/drive.log.1"), old);
  const std::string log = p.Log();
  EXPECT_NE(log.find(": loaded\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('o' + std::string(20, 'o')), std::string::npos);
  // The clean-up of the cache leaves the rotated log alone.
  EXPECT_EQ(log.find("removed: drive.log.1"), std::string::npos) << log;
}

// How many times the log says "saving", each a write of the state file.
size_t SavesLogged(const DriveProcess& p) {
  const std::string log = p.Log();
  size_t n = 0;
  for (size_t at = log.find(": saving\n"); at != std::string::npos;
       at = log.find(": saving\n", at + 1))
    ++n;
  return n;
}

TEST(DriveProcessTest, IdleReportCyclesDoNotRewriteTheStateFile) {
  DriveProcess p;
  // A report cycle, and a save after it, every tenth of a second.
  p.env["ZORN_DRIVE_TEST_TIMING"] = "reportPeriod=100,saveDelay=10";
  StartMounted(p);
  const std::string state = p.storageDir() + "/playlists.json";
  ASSERT_TRUE(p.WaitForLog(": saving\n", 10s)) << p.Log();
  const auto stamp = [&] {
    struct stat st {};
    ::stat(state.c_str(), &st);
    return std::make_tuple(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  // Let the start-up's own changes settle into one file, then twenty idle cycles pass.
  std::this_thread::sleep_for(1s);
  const auto settled = stamp();
  const size_t saves = SavesLogged(p);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(stamp(), settled);
  EXPECT_EQ(SavesLogged(p), saves) << p.Log();

  // A change is saved at the next cycle ("saving" comes just before the new file).
  p.Write("{\"download\":\"43\",\"count\":20}\n");
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (stamp() == settled && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(stamp(), settled);
  EXPECT_GE(SavesLogged(p), saves + 1) << p.Log();
  EXPECT_NE(ReadFile(state).find("\"Count\": 20"), std::string::npos);
}

TEST(DriveProcessTest, InterruptSavesStateAndEnds) {
  DriveProcess p;
  StartMounted(p);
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
  auto openAndClose = [](const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : -1;
  };
  struct Change {
    const char* name;
    std::function<int()> call;
    const char* logged;  // nullptr: nothing
  };
  // Every change fails with "Read-only file system" at its first request; the track still
  // logs its refusal as before.
  const Change changes[] = {
      {"open for writing", [&] { return openAndClose(track, O_WRONLY); },
       "WriteFile access denied"},
      {"open with truncation", [&] { return openAndClose(track, O_RDWR | O_TRUNC); },
       "WriteFile access denied"},
      {"unlink", [&] { return ::unlink(track.c_str()); }, "CanDeleteFile access denied"},
      {"rename", [&] { return ::rename(track.c_str(), (folder + "/x.mp3").c_str()); }, nullptr},
      {"mkdir", [&] { return ::mkdir((p.mountPoint() + "/new").c_str(), 0755); }, nullptr},
      {"touch of a new name",
       [&] { return openAndClose(folder + "/new.mp3", O_CREAT | O_WRONLY | O_NONBLOCK); }, nullptr},
      {"mknod", [&] { return ::mknod((folder + "/n").c_str(), S_IFREG | 0644, 0); }, nullptr},
      {"symlink", [&] { return ::symlink("x", (folder + "/l").c_str()); }, nullptr},
      {"link", [&] { return ::link(track.c_str(), (folder + "/h").c_str()); }, nullptr},
      {"rmdir", [&] { return ::rmdir(folder.c_str()); }, nullptr},
      {"chmod", [&] { return ::chmod(track.c_str(), 0666); }, "SetFileAttributes access denied"},
      {"truncate", [&] { return ::truncate(track.c_str(), 0); }, "SetEndOfFile access denied"},
      {"utime", [&] { return ::utimensat(AT_FDCWD, track.c_str(), nullptr, 0); },
       "SetFileTime access denied"},
      {"setxattr", [&] { return ::setxattr(track.c_str(), "user.x", "1", 1, 0); }, nullptr},
      {"removexattr", [&] { return ::removexattr(track.c_str(), "user.x"); }, nullptr},
  };
  auto timesLogged = [&](const std::string& line) {
    const std::string log = p.Log();
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  for (const auto& c : changes) {
    const size_t before = c.logged ? timesLogged(c.logged) : 0;
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(errno, EROFS) << c.name << ": " << std::strerror(errno);
    if (!c.logged) continue;
    // The line is written before the answer; the log file may show it a moment later.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (timesLogged(c.logged) == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(timesLogged(c.logged), before + 1) << c.name;
  }
  EXPECT_EQ(ReadFile(track), std::string(700, 'a'));
}

}  // namespace
}  // namespace zorn
