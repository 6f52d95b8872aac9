// Mounting a FileSystem as a drive.
//
// Mount() returns once the drive is mounted and served by the library's worker threads.
// The handle's end signal (Wait) later delivers the run result: ok for a clean end (the
// drive was unmounted), else the library's error. The mount is also removed when the
// process ends through zorn::terminate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "binding/file_system.h"

namespace zorn::binding {

// Config::Flags: a write-protected drive. Every change is answered as a change of a
// read-only volume (EROFS on Linux, STATUS_MEDIA_WRITE_PROTECTED on Windows) at the first
// request that asks for it, after the object concerned has seen the request, so an object
// that logs its refusals still logs them.
inline constexpr uint32_t kMountWriteProtect = 0x2;

struct Config {
  // The mount point: a folder on Linux (created when absent), a drive letter on Windows.
  std::string Path;
  std::shared_ptr<::zorn::binding::FileSystem> FileSystem;
  uint32_t Flags = 0;
};

struct MountState;

// A mounted drive. Copies share the same mount; the drive stays mounted until Unmount(),
// an outside unmount, or the end of the process (dropping the handle does not unmount).
class MountHandle {
 public:
  explicit MountHandle(std::shared_ptr<MountState> state) : state_(std::move(state)) {}

  const std::string& MountPoint() const;
  // Blocks until the drive has ended and returns the run result. Every call returns the
  // same result. Any thread.
  Status Wait() const;
  // As Wait, but gives up after `timeout` and then returns no value.
  std::optional<Status> WaitFor(std::chrono::milliseconds timeout) const;
  // Removes the mount and waits until the worker threads have stopped (a mount still held
  // by a program is detached, and its connection ended after a short grace). Returns the
  // run result. Idempotent; any thread except the library's workers.
  Status Unmount();

 private:
  std::shared_ptr<MountState> state_;
};

// Mounts `config.FileSystem` at `config.Path`. A stale mount left by a crashed run is
// cleared first. Fails, with a text saying why, when the mount point is busy (something
// is mounted there), is not a folder or cannot be made, or the FUSE device is missing.
Result<MountHandle> Mount(const Config& config);

}  // namespace zorn::binding
