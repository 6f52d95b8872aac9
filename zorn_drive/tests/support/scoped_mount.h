// A file system mounted for the life of a test object: a small tmpfs for a disk that
// fills, a read-only bind mount for a folder that cannot be written.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace zorn::testing {

// Mounts `fstype` at `path` for the life of the object; `error` says why when it could not.
class ScopedMount {
 public:
  ScopedMount(const std::string& source, const std::string& path, const char* fstype,
              unsigned long flags, const std::string& options)
      : path_(path) {
    if (::mount(source.c_str(), path.c_str(), fstype, flags, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error = std::strerror(errno);
    }
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool ok() const { return mounted_; }
  std::string error;

 private:
  std::string path_;
  bool mounted_ = false;
};

// A tmpfs of `kib` KiB at `path` (made when missing).
inline std::unique_ptr<ScopedMount> SmallTmpfs(const std::string& path, int64_t kib) {
  ::mkdir(path.c_str(), 0755);
  return std::make_unique<ScopedMount>("tmpfs", path, "tmpfs", 0,
                                       "size=" + std::to_string(kib) + "k,mode=0755");
}

}  // namespace zorn::testing
