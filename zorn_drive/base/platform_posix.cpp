/*
 * The POSIX answers to platform.h: environment variables give the cache folder, the real uid and
 * gid give the identity, the secret is wiped in place and unset, a zero core limit stops dumps,
 * and statvfs gives the disk space. WaitForInterrupt only receives SIGINT and SIGTERM once
 * BlockInterruptSignals has blocked them before any thread starts.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/platform.h"
#include "base/token_argument.h"

namespace zorn::platform {

Result<std::string> UserCacheDir() {
  // A relative or empty $XDG_CACHE_HOME is ignored and $HOME is tried instead.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    return std::string(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
    return std::string(home) + "/.cache";
  return Status::NotFound("neither $XDG_CACHE_HOME nor $HOME is defined");
}

const Identity& ProcessIdentity() {
  static const Identity identity = [] {
    Identity id;
    id.uid = ::getuid();
    id.gid = ::getgid();
    id.userSid = "S-1-22-1-" + std::to_string(id.uid);
    id.groupSid = "S-1-22-2-" + std::to_string(id.gid);
    return id;
  }();
  return identity;
}

std::string TakeEnvironmentSecret(const char* name) {
  char* value = std::getenv(name);
  if (!value) return {};
  std::string secret = value;
  // The bytes getenv points to are zeroed before unsetenv drops the entry.
  std::memset(value, 0, secret.size());
  ::unsetenv(name);
  return secret;
}

void DisableCoreDumps() {
  // Soft and hard limit are both zero, so an unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

void HideTokenArgument(int argc, char** argv) {
  ForEachTokenValue(argc, argv, [](char* p) { std::memset(p, 0, std::strlen(p)); });
}

void BlockInterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string WaitForInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  // sigwait returns an error number rather than setting errno; it is simply retried.
  while (sigwait(&set, &sig) != 0) {
  }
  return sig == SIGINT ? "interrupt" : "terminated";
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

Result<DiskSpace> DiskSpaceOf(const std::string& path) {
  struct statvfs sv {};
  if (::statvfs(path.c_str(), &sv) != 0) return Status::FromErrno(errno, "statvfs " + path);
  // The block counts are in f_frsize units (f_bsize when that is zero): 1000 blocks of 4096 bytes
  // give 4096000 bytes.
  const uint64_t unit = sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize;
  return DiskSpace{static_cast<uint64_t>(sv.f_blocks) * unit,
                   static_cast<uint64_t>(sv.f_bfree) * unit,
                   static_cast<uint64_t>(sv.f_bavail) * unit};
}

}  // namespace zorn::platform
