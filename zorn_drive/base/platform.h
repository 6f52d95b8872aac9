// What the drive service needs of the operating system, in one place: the user's cache
// folder, the process's identities, interrupt signals and hiding the token from the
// process list. A Windows build answers the same questions with the platform's own calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/status.h"

namespace zorn::platform {

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache. An error when neither can be found.
Result<std::string> UserCacheDir();

// The user and primary group of the process, read once at start-up.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string userSid;   // "S-1-22-1-<uid>"
  std::string groupSid;  // "S-1-22-2-<gid>"
};
const Identity& ProcessIdentity();

// Reads the environment variable `name` and removes it from the process: its bytes are
// overwritten where the process list shows the environment (/proc/PID/environ) and it is
// unset, so no child the service starts inherits it. Empty when it is not set. Call before
// any thread or child starts: the environment is not thread-safe.
std::string TakeEnvironmentSecret(const char* name);

// A core dump would hold the token and the user's data; the service makes none.
void DisableCoreDumps();

// Blanks the value of the token option in the process's own argument memory, so that
// other local users can no longer read it from the process list. Call right after parsing.
void HideTokenArgument(int argc, char** argv);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later, so
// that WaitForInterrupt receives them. Call before starting any thread.
void BlockInterruptSignals();
// Waits for SIGINT or SIGTERM and returns its name as the service logs it ("interrupt",
// "terminated").
std::string WaitForInterrupt();

// A write to a front end that has gone must lose the line, not end the process.
void IgnoreBrokenPipes();

// The space of the file system that holds `path`, in bytes.
struct DiskSpace {
  uint64_t total = 0;
  uint64_t free = 0;       // free blocks, also those kept for the administrator
  uint64_t available = 0;  // what the process may still write
};
Result<DiskSpace> DiskSpaceOf(const std::string& path);

}  // namespace zorn::platform
