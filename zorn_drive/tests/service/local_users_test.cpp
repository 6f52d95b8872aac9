// The real zorn_drive program and the other users of the machine: a second local user,
// made for the test and removed after it, must find neither the token (process list,
// environment) nor the user's files (log, state, cached tracks). Also how the program
// refuses a start it must not make: a plain-http address, a storage folder someone else
// controls, an option name it does not know exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drive_process.h"
#include "service_calls_support.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Emulator;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr const char* kToken = "tok-local-users-5e6f7a8b9c0d";

// Runs `argv` and returns its exit status (-1 when it did not exit normally); its output
// goes to /dev/null.
int Run(const std::vector<std::string>& args) {
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A local user made for one test and removed with its test.
class OtherUser {
 public:
  OtherUser() : name_("zdt" + std::to_string(::getpid())) {
    // Several test programs may add users at once; useradd then finds the user database
    // locked for a moment.
    for (int attempt = 0; attempt < 50 && !Made(); ++attempt) {
      Run({"useradd", "--no-create-home", "--shell", "/bin/sh", name_});
      if (!Made()) std::this_thread::sleep_for(100ms);
    }
    if (!Made()) throw std::runtime_error("cannot add the user " + name_);
    uid_ = ::getpwnam(name_.c_str())->pw_uid;
  }
  ~OtherUser() {
    for (int attempt = 0; attempt < 50 && Made(); ++attempt) {
      Run({"userdel", name_});
      if (Made()) std::this_thread::sleep_for(100ms);
    }
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

  // Runs a shell command as this user; its exit status.
  int Shell(const std::string& command) const {
    return Run({"runuser", "-u", name_, "--", "/bin/sh", "-c", command});
  }
  // True when this user can read the whole of `path`.
  bool CanRead(const std::string& path) const { return Shell("cat '" + path + "'") == 0; }

 private:
  bool Made() const { return ::getpwnam(name_.c_str()) != nullptr; }

  std::string name_;
  uid_t uid_ = 0;
};

// A stored state with settings (so the program starts without the service) and one kept
// playlist whose track is in the cache.
constexpr const char* kStoredState = R"({
 "Playlists": {"status": "ok", "message": "", "playlists": [
  {"id": "42", "name": "Mix", "playlist": "/api2/playlists/tracks?id=42", "Count": 10,
   "Download": true, "Tracks": [
    {"id": "t1", "title": "Title", "artist": "Artist", "sizebyte": 9000, "srv": "3",
     "adddate": "2019-03-01 12:00:00", "Filename": "000. Artist - Title ().mp3",
     "playlist": "42", "HeadSize": 700}]}]},
 "SizesCache": {"t1": 700}, "played": {}, "settings": {"format": "320", "uid": 5}
})";

// The storage folder of an earlier version: everything readable by everyone.
void PrepareOpenStorage(DriveProcess& p) {
  ::chmod(p.home().c_str(), 0755);
  ::chmod((p.home() + "/.cache").c_str(), 0755);
  ASSERT_EQ(::mkdir(p.storageDir().c_str(), 0755), 0);
  ::chmod(p.storageDir().c_str(), 0755);
  for (const auto& [name, data] :
       std::vector<std::pair<std::string, std::string>>{{"playlists.json", kStoredState},
                                                        {"drive.log", "an older line\n"},
                                                        {"t1", std::string(700, 'a')}}) {
    WriteFile(p.storageDir() + "/" + name, data);
    ::chmod((p.storageDir() + "/" + name).c_str(), 0644);
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The notice lines the program wrote, until its standard output ends.
std::vector<std::string> Notices(DriveProcess& p) {
  std::vector<std::string> notices;
  while (auto line = p.ReadLine(20s))
    if (line->find("\"message\"") != std::string::npos) notices.push_back(*line);
  return notices;
}

// ---- the token ----

// Polls the command line and environment of every process as another user, from before
// the program starts until it has mounted its drive; the token is in neither.
TEST(TokenOfOtherUsersTest, PollerAsAnotherUserNeverSeesTheToken) {
  OtherUser other;
  Emulator emu;
  TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
  const std::string patterns = shared.path() + "/patterns";
  const std::string out = shared.path() + "/seen";
  const std::string stop = shared.path() + "/stop";
  // The token goes to grep in a file: on its command line the poller would find itself.
  WriteFile(patterns, std::string(kToken) + "\n" + emu.demoToken + "\n" + ZORN_DRIVE_BINARY + "\n");
  ::chmod(patterns.c_str(), 0644);
  const std::string script = "while [ ! -e " + stop + " ]; do cat /proc/[0-9]*/cmdline " +
                             "/proc/[0-9]*/environ 2>/dev/null | tr '\\0' '\\n' | " +
                             "grep -a -F -f " + patterns + " >> " + out + "; echo round >> " + out +
                             "; done";
  pid_t poller = ::fork();
  if (poller == 0) {
    ::execlp("runuser", "runuser", "-u", other.name().c_str(), "--", "/bin/sh", "-c",
             script.c_str(), nullptr);
    ::_exit(127);
  }
  ASSERT_GT(poller, 0);
  auto rounds = [&] {
    std::string seen = ReadFile(out);
    size_t n = 0;
    for (size_t at = seen.find("round"); at != std::string::npos; at = seen.find("round", at + 1))
      ++n;
    return n;
  };
  auto waitRounds = [&](size_t n) {
    for (int i = 0; i < 3000 && rounds() < n; ++i) std::this_thread::sleep_for(10ms);
    return rounds() >= n;
  };
  EXPECT_TRUE(waitRounds(1));

  DriveProcess p;
  emu.PointDriveAt(p.env);
  p.env["ZORN_DRIVE_TOKEN"] = emu.demoToken;
  p.Start({});
  const bool mounted = p.WaitForMount(30s);
  const size_t after = rounds();
  EXPECT_TRUE(waitRounds(after + 2));
  WriteFile(stop, "");
  ::waitpid(poller, nullptr, 0);

  ASSERT_TRUE(mounted) << p.Log() << p.Stderr();
  const std::string seen = ReadFile(out);
  EXPECT_NE(seen.find(std::string(ZORN_DRIVE_BINARY) + "\n"), std::string::npos)
      << "the poller saw the program running";
  EXPECT_EQ(seen.find(emu.demoToken), std::string::npos);
  // The program took the token from the variable: the service accepted its settings call.
  auto settings = emu.Requests("/api2/zorn_drive_win");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.front().value("query", ""), "token=" + emu.demoToken + "&version=3");
}

TEST(TokenOfOtherUsersTest, VariableIsGoneFromTheProgramsOwnEnvironmentAndNoCoreDumps) {
  Emulator emu;
  DriveProcess p;
  emu.PointDriveAt(p.env);
  p.env["ZORN_DRIVE_TOKEN"] = emu.demoToken;
  p.Start({});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log() << p.Stderr();
  const std::string proc = "/proc/" + std::to_string(p.pid());
  const std::string environ = ReadFile(proc + "/environ");
  EXPECT_NE(environ.find("HOME="), std::string::npos) << "the environment was read";
  EXPECT_EQ(environ.find(emu.demoToken), std::string::npos);
  EXPECT_EQ(ReadFile(proc + "/cmdline").find(emu.demoToken), std::string::npos);
  std::istringstream limits(ReadFile(proc + "/limits"));
  std::string line;
  std::string core;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) core = line;
  std::istringstream fields(core.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
  EXPECT_EQ(p.Log().find(emu.demoToken), std::string::npos);
}

TEST(TokenOfOtherUsersTest, TokenOptionStillWorksAndWinsOverTheVariable) {
  Emulator emu;
  DriveProcess p;
  emu.PointDriveAt(p.env);
  p.env["ZORN_DRIVE_TOKEN"] = "not-the-token-of-anybody";
  p.Start({"-token=" + emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log() << p.Stderr();
  auto settings = emu.Requests("/api2/zorn_drive_win");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings.front().value("query", ""), "token=" + emu.demoToken + "&version=3");
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(p.pid()) + "/cmdline").find(emu.demoToken),
            std::string::npos);
}

struct NameCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class ExactOptionNamesTest : public ::testing::TestWithParam<NameCase> {};

// Abbreviations are not option names: the token blanking looks for "token" only.
TEST_P(ExactOptionNamesTest, AbbreviationEndsWithUsageStatus2AndANotice) {
  DriveProcess p;
  p.Start(GetParam().args);
  auto notice = p.ReadLine(10s);
  EXPECT_EQ(p.Wait(10s), 2);
  EXPECT_NE(p.Stderr().find("Usage of zorn_drive"), std::string::npos) << p.Stderr();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(
      *notice,
      R"({"message":"Could not start drive: flag provided but not defined","action":"close"})");
  EXPECT_FALSE(Exists(p.storageDir()));
}

INSTANTIATE_TEST_SUITE_P(Names, ExactOptionNamesTest,
                         ::testing::Values(NameCase{"t", {"-t", kToken}},
                                           NameCase{"tok", {"-tok", kToken}},
                                           NameCase{"tok_equals", {"--tok=x"}},
                                           NameCase{"deb", {"-deb"}},
                                           NameCase{"after_token", {"-token", kToken, "-tok"}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- private files ----

TEST(PrivateFilesOfOtherUsersTest, AnotherUserReadsNoneOfTheStorageFolder) {
  OtherUser other;
  DriveProcess p;
  PrepareOpenStorage(p);
  // The fault this guards against: as an earlier version left it, the other user reads all.
  ASSERT_TRUE(other.CanRead(p.storageDir() + "/drive.log"));
  ASSERT_TRUE(other.CanRead(p.storageDir() + "/t1"));

  p.Start({"-token", kToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log() << p.Stderr();
  EXPECT_EQ(ModeOf(p.storageDir()), 0700u);
  for (const char* name : {"drive.log", "playlists.json", "t1"}) {
    const std::string path = p.storageDir() + "/" + name;
    EXPECT_EQ(ModeOf(path), 0600u) << name;
    EXPECT_FALSE(other.CanRead(path)) << name;
  }
  EXPECT_NE(other.Shell("ls '" + p.storageDir() + "'"), 0);
  // A save made now writes a new state file; it is as private as the old one.
  ::kill(p.pid(), SIGINT);
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_EQ(ModeOf(p.storageDir() + "/playlists.json"), 0600u);
  EXPECT_NE(ReadFile(p.storageDir() + "/drive.log").find("an older line"), std::string::npos);
}

struct RefusedCase {
  const char* name;
  const char* said;  // in the notice and on standard error
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedStorageTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedStorageTest, StartIsRefusedWithStderrNoticeAndStatus1) {
  const std::string name = GetParam().name;
  std::optional<OtherUser> other;
  TempDir elsewhere;
  DriveProcess p;
  if (name == "owned_by_another_user") {
    other.emplace();
    ASSERT_EQ(::mkdir(p.storageDir().c_str(), 0700), 0);
    ASSERT_EQ(::chown(p.storageDir().c_str(), other->uid(), static_cast<gid_t>(-1)), 0);
  } else if (name == "writable_by_others") {
    ASSERT_EQ(::mkdir(p.storageDir().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(p.storageDir().c_str(), 0777), 0);
  } else if (name == "writable_by_group") {
    ASSERT_EQ(::mkdir(p.storageDir().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(p.storageDir().c_str(), 0770), 0);
  } else if (name == "link_to_a_folder") {
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), p.storageDir().c_str()), 0);
  } else if (name == "log_is_a_link") {
    ASSERT_EQ(::mkdir(p.storageDir().c_str(), 0700), 0);
    WriteFile(elsewhere.path() + "/target", "untouched");
    ASSERT_EQ(
        ::symlink((elsewhere.path() + "/target").c_str(), (p.storageDir() + "/drive.log").c_str()),
        0);
  }
  p.Start({"-token", kToken});
  std::vector<std::string> notices = Notices(p);
  EXPECT_EQ(p.Wait(20s), 1);
  ASSERT_EQ(notices.size(), 1u) << p.Stderr();
  EXPECT_NE(notices[0].find("Could not start drive: "), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find(GetParam().said), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("\"action\":\"close\""), std::string::npos) << notices[0];
  EXPECT_NE(p.Stderr().find(GetParam().said), std::string::npos) << p.Stderr();
  EXPECT_FALSE(p.IsMounted());
  EXPECT_FALSE(Exists(elsewhere.path() + "/drive.log"));
  if (name == "log_is_a_link") {
    EXPECT_EQ(ReadFile(elsewhere.path() + "/target"), "untouched");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Storage, RefusedStorageTest,
    ::testing::Values(RefusedCase{"owned_by_another_user", "belongs to another user"},
                      RefusedCase{"writable_by_others", "can be written by other users"},
                      RefusedCase{"writable_by_group", "can be written by other users"},
                      RefusedCase{"link_to_a_folder", "is not a folder"},
                      RefusedCase{"log_is_a_link", "Too many levels of symbolic links"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- start failures ----

struct StartCase {
  const char* name;
  const char* variable;
  const char* value;
  const char* said;
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class StartFailureTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartFailureTest, IsRefusedWithStderrNoticeAndStatus1) {
  const StartCase& c = GetParam();
  DriveProcess p;
  p.env[c.variable] = c.value;
  p.Start({"-token", kToken});
  std::vector<std::string> notices = Notices(p);
  EXPECT_EQ(p.Wait(20s), 1);
  ASSERT_EQ(notices.size(), 1u) << p.Stderr();
  EXPECT_NE(notices[0].find("Could not start drive: "), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find(c.said), std::string::npos) << notices[0];
  EXPECT_NE(p.Stderr().find(c.said), std::string::npos) << p.Stderr();
  EXPECT_EQ(notices[0].find(kToken), std::string::npos);
  EXPECT_EQ(p.Stderr().find(kToken), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Start, StartFailureTest,
                         ::testing::Values(StartCase{"plain_http_api_host", "ZORN_API_HOST",
                                                     "http://127.0.0.1:9",
                                                     "ZORN_API_HOST must be https://host[:port]"},
                                           StartCase{"malformed_api_host", "ZORN_API_HOST",
                                                     "https://ho st", "ZORN_API_HOST must be"},
                                           StartCase{"unreadable_ca_file", "ZORN_CA_FILE",
                                                     "/nonexistent/ca.pem", "network setup err: "}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(StartFailureTest, PlainHttpIsRefusedBeforeAnythingIsMadeOrSent) {
  DriveProcess p;
  p.env["ZORN_API_HOST"] = "http://127.0.0.1:9";
  p.Start({"-token", kToken});
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_FALSE(Exists(p.storageDir()));
}

TEST(StartFailureTest, OverLongCommandLineSendsCloseBeforeTheEnd) {
  DriveProcess p;
  std::filesystem::create_directories(p.storageDir());
  WriteFile(p.storageDir() + "/playlists.json", kStoredState);
  p.Start({"-token", kToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log() << p.Stderr();
  p.Write(std::string(70000, 'x'));
  std::vector<std::string> notices = Notices(p);
  EXPECT_EQ(p.Wait(20s), 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            R"({"message":"Could not read a command: token too long","action":"close"})");
}

}  // namespace
}  // namespace zorn
