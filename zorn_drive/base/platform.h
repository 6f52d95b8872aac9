// What the drive service needs of the operating system, in one place: the user's cache
// folder, the process's identities, interrupt signals and hiding the token from the
// process list. Each platform answers them with its own calls: platform_posix.cpp and
// platform_windows.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace zorn::platform {

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache; on Windows the user's local application-data folder. An error when none
// can be found.
Result<std::string> UserCacheDir();

// The user and primary group of the process, read once at start-up. On Linux the SIDs are
// the Unix forms of the uid and gid; on Windows they come from the process token, and uid
// and gid (which only a POSIX file system reads) stay 0.
struct Identity {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string userSid;   // "S-1-22-1-<uid>", on Windows the token's user
  std::string groupSid;  // "S-1-22-2-<gid>", on Windows the token's primary group
};
const Identity& ProcessIdentity();

// Reads the environment variable `name` and removes it from the process: its bytes are
// overwritten where the process list shows the environment (/proc/PID/environ) and it is
// unset (on Windows from the process's environment block and the C runtime's copy), so no
// child the service starts inherits it. Empty when it is not set. Call before
// any thread or child starts: the environment is not thread-safe.
std::string TakeEnvironmentSecret(const char* name);

// A core dump would hold the token and the user's data; the service makes none.
void DisableCoreDumps();

// Blanks the value of the token option in the process's own argument memory, so that
// other local users can no longer read it from the process list. Call right after parsing.
void HideTokenArgument(int argc, char** argv);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later, so
// that WaitForInterrupt receives them. Call before starting any thread. On Windows it
// installs a console control handler that hands Ctrl+C, Ctrl+Break, closing the console,
// logoff and shutdown to WaitForInterrupt.
void BlockInterruptSignals();
// Waits for SIGINT or SIGTERM and returns its name as the service logs it ("interrupt",
// "terminated"). On Windows Ctrl+C and Ctrl+Break are an "interrupt", the rest
// "terminated".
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
