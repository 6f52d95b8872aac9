// A real FUSE mount of a TestDrive in a temporary folder, for tests that use plain POSIX
// calls on it. Each test is bounded in time: a watchdog removes the mount and ends the
// process when a test hangs, so a stuck mount never blocks the next test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "binding/mount.h"
#include "test_drive.h"

namespace zorn::binding::testing {

// A fresh folder under the temporary folder, removed (with what is left in it) later.
std::string MakeTempDir();
void RemoveTree(const std::string& path);

// Polls `done` until it holds or `timeout` passes.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Ends the process when a test runs longer than `limit`, after detaching `mount_point`.
class Watchdog {
 public:
  Watchdog(std::string mount_point, std::chrono::seconds limit);
  ~Watchdog();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;  // guarded by mu_
  std::thread thread_;
};

class MountedDriveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fills the drive before it is mounted; the default builds the standard tree below.
  virtual void Populate(TestDrive& drive);
  // The flags the drive is mounted with.
  virtual uint32_t MountFlags() const { return 0; }

  // The POSIX path of a name on the mount ("" for the mount point itself).
  std::string P(const std::string& relative) const;

  std::string dir_;
  std::string mount_point_;
  std::shared_ptr<TestDrive> drive_;
  std::optional<MountHandle> handle_;
  std::unique_ptr<Watchdog> watchdog_;
};

// The standard tree:
//   \01. Mix\001. A.mp3      kTrackSize bytes, read-only, time kTrackTime
//   \01. Mix\002. B.mp3      700 bytes
//   \02. AC/DC               an empty folder whose name holds a slash
//   \notes.txt               a writable (normal) file, "notes"
//   \desktop.ini             kDesktopIni
inline constexpr size_t kTrackSize = 3 * 1024 * 1024 + 123;
extern const char kDesktopIni[];
FileTime TrackTime();
// The byte at `offset` of the track's contents.
char TrackByte(size_t offset);

}  // namespace zorn::binding::testing
