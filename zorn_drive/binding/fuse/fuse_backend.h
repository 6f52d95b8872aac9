// The FUSE backend: a thin translator from the kernel's low-level FUSE requests to the
// drive binding. Each request becomes the sequence a Windows open would make: CreateFile
// with the "\" path, the operation, then Cleanup and CloseFile; an open(2) or opendir(3)
// keeps its object until the kernel releases it. NTSTATUS answers become errno values.
//
// Internal to the binding; include only from fuse_mount.cpp and the tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "binding/file_system.h"
#include "binding/fuse/inode_table.h"

struct fuse_lowlevel_ops;

namespace zorn::binding {

namespace fuse_detail {
struct Handle;
}

// How long the kernel may trust an answered attribute or name (a growing download shows
// its new size at the next look after this).
inline constexpr double kAttributeTimeoutSeconds = 1.0;

class FuseBackend {
 public:
  // Serves `fs`; files and folders are shown as owned by `uid`/`gid`. A write-protected
  // backend answers every change EROFS (see kMountWriteProtect).
  FuseBackend(std::shared_ptr<FileSystem> fs, uid_t uid, gid_t gid, bool write_protected = false);
  // Ends every open the kernel never released: a session that ends (an unmount, an aborted
  // connection) drops the release requests still in flight.
  ~FuseBackend();

  FuseBackend(const FuseBackend&) = delete;
  FuseBackend& operator=(const FuseBackend&) = delete;

  // The request table for fuse_session_new; its userdata must be a FuseBackend*.
  static const fuse_lowlevel_ops& Operations();

  FileSystem& fs() { return *fs_; }
  // The parent of every request's context; never cancelled.
  const Context& background() const { return background_; }
  InodeTable& inodes() { return inodes_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  bool write_protected() const { return write_protected_; }

  // Holds an open's handle until the kernel releases it; returns the number the kernel
  // gets as fuse_file_info::fh (the handle's address, so requests reach it without a lock).
  uint64_t KeepHandle(std::unique_ptr<fuse_detail::Handle> handle);
  // Gives back the handle of `fh` for its release; null for a number not held.
  std::unique_ptr<fuse_detail::Handle> TakeHandle(uint64_t fh);

 private:
  std::shared_ptr<FileSystem> fs_;
  Context background_;
  InodeTable inodes_;
  uid_t uid_;
  gid_t gid_;
  bool write_protected_;
  std::mutex handles_mu_;
  std::unordered_map<uint64_t, std::unique_ptr<fuse_detail::Handle>> handles_;  // guarded
};

}  // namespace zorn::binding
