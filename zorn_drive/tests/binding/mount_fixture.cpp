#include "mount_fixture.h"

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "binding/fuse/mount_point.h"

namespace zorn::binding::testing {

const char kDesktopIni[] = "[ViewState]\nMode=\nVid=\nFolderType=Generic";

FileTime TrackTime() {
  // 2019-03-01 12:00:00 UTC
  return FileTime(std::chrono::seconds(1551441600));
}

char TrackByte(size_t offset) {
  return static_cast<char>((offset * 31 + offset / 997) & 0xff);
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorn_binding_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Watchdog::Watchdog(std::string mount_point, std::chrono::seconds limit) {
  thread_ = std::thread([this, mount_point, limit] {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, limit, [this] { return finished_; })) return;
    std::fprintf(stderr, "test ran over %lld s; removing the mount at %s\n",
                 static_cast<long long>(limit.count()), mount_point.c_str());
    // Programs of this process may wait on the mount it serves itself: end the connection
    // so that they fail instead of hanging the exit.
    AbortFuseConnection(FuseConnectionOf(mount_point));
    ::umount2(mount_point.c_str(), MNT_DETACH);
    std::_Exit(3);
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MountedDriveTest::Populate(TestDrive& drive) {
  drive.AddFolder("\\01. Mix");
  std::string track(kTrackSize, '\0');
  for (size_t i = 0; i < track.size(); ++i) track[i] = TrackByte(i);
  drive.AddFile("\\01. Mix\\001. A.mp3", std::move(track), TrackTime());
  drive.AddFile("\\01. Mix\\002. B.mp3", std::string(700, 'b'), TrackTime());
  drive.AddFolder("\\02. AC/DC");
  auto notes = drive.AddFile("\\notes.txt", "notes", TrackTime());
  notes->attributes = FILE_ATTRIBUTE_NORMAL;
  drive.AddFile("\\desktop.ini", kDesktopIni, TrackTime());
}

void MountedDriveTest::SetUp() {
  dir_ = MakeTempDir();
  ASSERT_FALSE(dir_.empty());
  mount_point_ = dir_ + "/drive";
  watchdog_ = std::make_unique<Watchdog>(mount_point_, std::chrono::seconds(60));
  drive_ = std::make_shared<TestDrive>();
  Populate(*drive_);
  Result<MountHandle> mounted = Mount(Config{mount_point_, drive_, MountFlags()});
  ASSERT_TRUE(mounted.ok()) << mounted.status().ToString();
  handle_.emplace(mounted.value());
}

void MountedDriveTest::TearDown() {
  if (handle_) {
    Status s = handle_->Unmount();
    EXPECT_TRUE(s.ok()) << s.ToString();
  }
  if (!mount_point_.empty() && IsMountPoint(mount_point_))
    ::umount2(mount_point_.c_str(), MNT_DETACH);
  watchdog_.reset();
  if (!dir_.empty() && !IsMountPoint(mount_point_)) RemoveTree(dir_);
}

std::string MountedDriveTest::P(const std::string& relative) const {
  return relative.empty() ? mount_point_ : mount_point_ + "/" + relative;
}

}  // namespace zorn::binding::testing
