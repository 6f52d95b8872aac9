/*
 * Makes a folder ready to mount on, finds mounts at a path through /proc/self/mountinfo, and
 * detaches or aborts them. MountDevice reads the table, and IsMountPoint and FuseConnectionOf both
 * derive from its device field. PrepareMountPoint normalises the path and clears a stale mount
 * before it looks at the folder, then creates the folder or rejects it.
 */
#include "binding/fuse/mount_point.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

extern char** environ;

namespace zorn::binding {
namespace {

constexpr const char* kFuseDevice = "/dev/fuse";

// Mount points in /proc/self/mountinfo write space, tab, newline and backslash as
// three-digit octal escapes.
std::string UnescapeMountinfo(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape needs three characters after the backslash; for example the field "a\040b" becomes
    // "a b".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      // A backslash not followed by three octal digits is kept as it stands.
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Runs fusermount3 with `args` (no shell) and waits for it.
Status RunFusermount(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv takes non-const char*, so the program name and each argument are held in strings this
  // function owns.
  std::string program = "fusermount3";
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return Status::FromErrno(err, "cannot run fusermount3");
  int wstatus = 0;
  // A signal that interrupts waitpid does not end the wait; the call is retried until the child is
  // reaped.
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return Status::FromErrno(errno, "waiting for fusermount3");
  }
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    return Status::IoError("fusermount3 could not unmount");
  }
  return Status::Ok();
}

bool IsStale(const std::string& path) {
  struct stat st {};
  // A FUSE mount whose serving process is gone fails stat with ENOTCONN; success or any other
  // failure is not stale.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOTCONN;
}

// The "major:minor" device of the newest mount at `absolute_path`, empty when none.
std::string MountDevice(const std::string& absolute_path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, mount_point;
    if (!(fields >> id >> parent >> devno >> root >> mount_point)) continue;
    // Later lines overwrite earlier matches, so the last line naming the path decides; lines with
    // fewer than five fields are skipped.
    if (UnescapeMountinfo(mount_point) == absolute_path) found = devno;
  }
  return found;
}

}  // namespace

bool IsMountPoint(const std::string& absolute_path) {
  return !MountDevice(absolute_path).empty();
}

std::string FuseConnectionOf(const std::string& absolute_path) {
  const std::string device = MountDevice(absolute_path);
  const size_t colon = device.find(':');
  return colon == std::string::npos ? std::string() : device.substr(colon + 1);
}

void AbortFuseConnection(const std::string& connection) {
  // Only a digit string is accepted, so the text cannot lead the path out of the connections
  // folder.
  if (connection.empty() || connection.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  std::ofstream abort_file("/sys/fs/fuse/connections/" + connection + "/abort");
  // When the abort file cannot be opened, nothing is written and no error is reported.
  if (abort_file) abort_file << "1";
}

Status DetachMount(const std::string& absolute_path) {
  if (geteuid() == 0) {
    if (::umount2(absolute_path.c_str(), MNT_DETACH) == 0) return Status::Ok();
    if (errno == EINVAL || errno == ENOENT) return Status::Ok();  // nothing mounted
    return Status::FromErrno(errno, fmt::format("cannot unmount {}", absolute_path));
  }
  if (!IsMountPoint(absolute_path)) return Status::Ok();
  // The check above answers Ok without running fusermount3; "--" keeps a path starting with "-"
  // from being read as an option.
  return RunFusermount({"-u", "-z", "-q", "--", absolute_path});
}

Status CheckFuseDevice() {
  struct stat st {};
  if (::stat(kFuseDevice, &st) != 0) {
    return Status::FromErrno(errno, fmt::format("no FUSE device ({})", kFuseDevice));
  }
  if (!S_ISCHR(st.st_mode)) {
    return Status::IoError(fmt::format("no FUSE device ({} is not a device)", kFuseDevice));
  }
  return Status::Ok();
}

Result<std::string> PrepareMountPoint(const std::string& path) {
  if (path.empty()) return Status::InvalidArgument("no mount point given");
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return Status::IoError(fmt::format("mount point {}: {}", path, ec.message()));
  std::string abs = absolute.lexically_normal().string();
  // Strips a trailing slash, as in "/mnt/drive/", so the text matches the mountinfo form; "/"
  // alone is kept.
  if (abs.size() > 1 && abs.back() == '/') abs.pop_back();

  // A crashed run leaves its mount behind; nothing answers it any more.
  if (IsStale(abs)) {
    // This runs before the stat below, which on a stale mount would fail with ENOTCONN and report
    // the folder as unusable.
    Status s = DetachMount(abs);
    if (!s.ok()) {
      return Status::IoError(fmt::format(
          "mount point {} holds a stale mount that cannot be removed: {}", abs, s.ToString()));
    }
  }

  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return Status::FromErrno(errno, fmt::format("mount point {} is not usable", abs));
    }
    // Missing parents are created too; a folder that did not exist holds no mount, so no busy
    // check follows.
    std::filesystem::create_directories(abs, ec);
    if (ec) {
      return Status::IoError(fmt::format("cannot create mount point {}: {}", abs, ec.message()));
    }
    return abs;
  }
  if (!S_ISDIR(st.st_mode)) {
    return Status::InvalidArgument(fmt::format("mount point {} is not a folder", abs));
  }
  if (IsMountPoint(abs)) {
    return Status::IoError(
        fmt::format("mount point {} is busy: something is already mounted there", abs));
  }
  return abs;
}

}  // namespace zorn::binding
