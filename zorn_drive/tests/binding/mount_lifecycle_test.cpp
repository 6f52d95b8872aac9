// How a mount begins and ends: mount point preparation, refusals with reasons, the end
// signal, and the mount's removal when its process ends or crashes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/unique_fd.h"
#include "binding/fuse/mount_point.h"
#include "mount_fixture.h"

// The calling process's environment, passed unchanged to the spawned helper so it runs with the
// same variables as the test.
extern char** environ;

namespace zorn::binding::testing {
namespace {

using ::testing::HasSubstr;

// Reads the whole file in binary mode and compares it byte for byte; a file that cannot be opened
// reads as an empty string, so it then matches only an empty `want`.
bool FileReads(const std::string& path, const std::string& want) {
  std::ifstream in(path, std::ios::binary);
  std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return contents == want;
}

// A mount whose serving process has died stays in the mount table, but stat on it fails with
// ENOTCONN; a successful stat or any other error counts as not stale.
bool IsStaleMount(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) != 0 && errno == ENOTCONN;
}

// The helper program serving its own mount, with pipes to its standard input and output.
class HelperProcess {
 public:
  // Spawns the helper with one pipe on its standard input and one on its standard output. Both
  // pipes are close-on-exec, and the dup2 actions put the child's ends on fds 0 and 1, where dup2
  // clears that flag, so only those two survive exec. When a pipe cannot be made, the constructor
  // returns with pid_ still -1 and no pipe held.
  HelperProcess(const std::string& mount_point, const std::string& mode) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn takes non-const argument strings, so the program path and both arguments are
    // copied into local strings whose data() is writable; they only need to live until the spawn
    // call returns.
    std::string program = ZORN_MOUNT_HELPER;
    std::string point = mount_point;
    std::string how = mode;
    char* argv[] = {program.data(), point.data(), how.data(), nullptr};
    // On a spawn failure pid_ goes back to -1, so Wait and the destructor then do nothing.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's pipe ends. Otherwise the helper would never see end of input
    // when CloseInput drops the write end, and WaitMounted would not see end of file when the
    // helper dies.
    close(in[0]);
    close(out[1]);
    stdin_.reset(in[1]);
    stdout_.reset(out[0]);
  }
  // A helper still alive when a test ends, including one that failed early, is killed and reaped,
  // so no stray process keeps serving a mount after the test.
  ~HelperProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  // True once the helper reported its drive mounted.
  bool WaitMounted() {
    std::string line;
    char c;
    // Reads one byte at a time up to the first newline, and only the exact line "mounted" counts.
    // End of file or a read error before any newline means the helper exited or could not mount.
    while (read(stdout_.get(), &c, 1) == 1) {
      if (c == '\n') return line == "mounted";
      line += c;
    }
    return false;
  }
  void CloseInput() { stdin_.reset(); }
  // SIGKILL gives the helper no chance to unmount, which leaves behind the stale mount that the
  // crash test relies on.
  void Kill() { kill(pid_, SIGKILL); }
  // The wait status of the ended helper.
  int Wait() {
    int status = 0;
    // pid_ is cleared only once the child is reaped, so the destructor never signals a reaped pid.
    // A failed wait returns status 0.
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
};

// Each test mounts its own drive, holding one file, at "drive" under a fresh temporary folder.
class MountLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    mount_point_ = dir_ + "/drive";
    // The watchdog starts before anything is mounted, so a hang inside Mount itself is also
    // bounded by the 60 seconds.
    watchdog_ = std::make_unique<Watchdog>(mount_point_, std::chrono::seconds(60));
    drive_ = std::make_shared<TestDrive>();
    drive_->AddFile("\\file.txt", "contents");
  }
  void TearDown() override {
    // Detaches lazily up to four times, because a test may leave more than one mount stacked on
    // the point. The folder is removed only once nothing is mounted there, since removing files
    // under a live mount would reach into the drive.
    for (int i = 0; i < 4 && IsMountPoint(mount_point_); ++i) {
      umount2(mount_point_.c_str(), MNT_DETACH);
    }
    // The watchdog is dropped only after the detach, so a detach that hangs is still bounded.
    watchdog_.reset();
    if (!IsMountPoint(mount_point_)) RemoveTree(dir_);
  }

  Result<MountHandle> MountAt(const std::string& path) { return Mount(Config{path, drive_, 0}); }

  std::string dir_;
  std::string mount_point_;
  std::shared_ptr<TestDrive> drive_;
  std::unique_ptr<Watchdog> watchdog_;
};

TEST_F(MountLifecycleTest, UnmountEndsTheDriveCleanlyOnce) {
  Result<MountHandle> mounted = MountAt(mount_point_);
  ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
  MountHandle handle = mounted.value();
  EXPECT_TRUE(IsMountPoint(mount_point_));
  EXPECT_TRUE(FileReads(mount_point_ + "/file.txt", "contents"));
  // While the drive is mounted, a 50 ms wait must time out without a result.
  EXPECT_FALSE(handle.WaitFor(std::chrono::milliseconds(50)).has_value());

  Status unmounted = handle.Unmount();
  EXPECT_TRUE(unmounted.ok()) << unmounted.ToString();
  EXPECT_FALSE(IsMountPoint(mount_point_));
  EXPECT_FALSE(IsStaleMount(mount_point_));
  // The end signal holds the run result for every later look.
  auto result = handle.WaitFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok());
  EXPECT_TRUE(handle.Wait().ok());
  // A repeated Unmount after the drive has ended also reports success.
  EXPECT_TRUE(handle.Unmount().ok());
}

TEST_F(MountLifecycleTest, EveryOpenIsClosedOnceTheDriveHasEnded) {
  {
    Result<MountHandle> mounted = MountAt(mount_point_);
    ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
    // A close() sends its release without waiting for it, so the unmount right after the
    // last one can end the session with that release still in flight.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(FileReads(mount_point_ + "/file.txt", "contents"));
    EXPECT_TRUE(mounted->Unmount().ok());
  }
  // Releases can arrive after the unmount, so the count of open objects is polled until it reaches
  // zero.
  EXPECT_TRUE(Eventually([&] { return drive_->OpenObjects() == 0; }))
      << drive_->OpenObjects() << " opens were never closed";
}

TEST_F(MountLifecycleTest, UnmountEndsAMountThatAProgramStillHolds) {
  Result<MountHandle> mounted = MountAt(mount_point_);
  ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
  // This case needs the connection's abort file under fusectl. When that file is not writable, the
  // drive is unmounted and the test is skipped.
  const std::string connection = FuseConnectionOf(mount_point_);
  ASSERT_FALSE(connection.empty());
  if (access(("/sys/fs/fuse/connections/" + connection + "/abort").c_str(), W_OK) != 0) {
    mounted->Unmount();
    GTEST_SKIP() << "fusectl is not mounted at /sys/fs/fuse/connections";
  }
  // The open descriptor keeps the mount busy while Unmount runs.
  UniqueFd held(open((mount_point_ + "/file.txt").c_str(), O_RDONLY));
  ASSERT_TRUE(held);
  Status unmounted = mounted->Unmount();
  EXPECT_TRUE(unmounted.ok()) << unmounted.ToString();
  EXPECT_FALSE(IsMountPoint(mount_point_));
  // The connection under the held file is gone: its reads fail instead of hanging.
  char c;
  EXPECT_EQ(read(held.get(), &c, 1), -1);
}

TEST_F(MountLifecycleTest, AnOutsideUnmountDeliversTheEndSignal) {
  Result<MountHandle> mounted = MountAt(mount_point_);
  ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
  // Detaches from outside, not through the handle; the end signal must still arrive with an ok
  // result within 10 seconds.
  ASSERT_EQ(umount2(mount_point_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  auto result = mounted->WaitFor(std::chrono::seconds(10));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok()) << result->ToString();
}

TEST_F(MountLifecycleTest, MissingMountPointIsCreated) {
  // Neither "a" nor "b" exists yet, so Mount has to create the whole chain of folders.
  const std::string nested = dir_ + "/a/b/drive";
  Result<MountHandle> mounted = MountAt(nested);
  ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
  EXPECT_TRUE(FileReads(nested + "/file.txt", "contents"));
  EXPECT_TRUE(mounted->Unmount().ok());
}

TEST_F(MountLifecycleTest, UnusableMountPointsFailWithTheReason) {
  ASSERT_TRUE(std::ofstream(dir_ + "/plain").good());
  struct Case {
    std::string path;
    std::string reason;
  };
  // The cases are a path that is a file, a path below a file, and an empty path.
  const Case cases[] = {
      {dir_ + "/plain", "is not a folder"},
      {dir_ + "/plain/drive", "is not usable: Not a directory"},
      {"", "no mount point given"},
  };
  for (const auto& c : cases) {
    Result<MountHandle> mounted = MountAt(c.path);
    ASSERT_FALSE(mounted.ok()) << c.path;
    EXPECT_THAT(mounted.status().ToString(), HasSubstr(c.reason)) << c.path;
  }
  // A config without a drive is refused too; its reason is not checked.
  Result<MountHandle> without_fs = Mount(Config{mount_point_, nullptr, 0});
  EXPECT_FALSE(without_fs.ok());
}

TEST_F(MountLifecycleTest, BusyMountPointIsRefusedAndTheFirstMountKeepsServing) {
  Result<MountHandle> first = MountAt(mount_point_);
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  Result<MountHandle> second = MountAt(mount_point_);
  ASSERT_FALSE(second.ok());
  // The refusal must name both the cause and the mount point.
  EXPECT_THAT(second.status().ToString(), HasSubstr("busy"));
  EXPECT_THAT(second.status().ToString(), HasSubstr(mount_point_));
  EXPECT_TRUE(FileReads(mount_point_ + "/file.txt", "contents"));
  EXPECT_TRUE(first->Unmount().ok());
}

TEST_F(MountLifecycleTest, StaleMountOfACrashedRunIsClearedAtTheNextMount) {
  {
    // The helper is scoped so its pipes are closed and the process reaped before the test mounts
    // again. In "hold" mode it is killed while serving, which leaves a stale mount that the next
    // Mount must clear.
    HelperProcess helper(mount_point_, "hold");
    ASSERT_TRUE(helper.WaitMounted());
    helper.Kill();
    helper.Wait();
  }
  ASSERT_TRUE(IsStaleMount(mount_point_));
  Result<MountHandle> mounted = MountAt(mount_point_);
  ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
  EXPECT_TRUE(FileReads(mount_point_ + "/file.txt", "contents"));
  EXPECT_TRUE(mounted->Unmount().ok());
  EXPECT_FALSE(IsMountPoint(mount_point_));
}

TEST_F(MountLifecycleTest, TheMountGoesWhenTheProcessEndsThroughTerminate) {
  HelperProcess helper(mount_point_, "terminate-on-eof");
  ASSERT_TRUE(helper.WaitMounted());
  EXPECT_TRUE(FileReads(mount_point_ + "/hello.txt", "hello"));
  // Closing its input makes the helper end through zorn::terminate(1). Exit status 1 with neither
  // a mount nor a stale mount left shows that the mount went with the process.
  helper.CloseInput();
  const int status = helper.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(IsMountPoint(mount_point_));
  EXPECT_FALSE(IsStaleMount(mount_point_));
}

}  // namespace
}  // namespace zorn::binding::testing
