// The FUSE backend: a thin translator from the kernel's low-level FUSE requests to the
// drive binding. Each request becomes the sequence a Windows open would make: CreateFile
// with the "\" path, the operation, then Cleanup and CloseFile; an open(2) or opendir(3)
// keeps its object until the kernel releases it. NTSTATUS answers become errno values.
//
// Internal to the binding; include only from fuse_mount.cpp and the tests.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "binding/file_system.h"
#include "binding/inode_table.h"

struct fuse_lowlevel_ops;

namespace zorn::binding {

// How long the kernel may trust an answered attribute or name (a growing download shows
// its new size at the next look after this).
inline constexpr double kAttributeTimeoutSeconds = 1.0;

class FuseBackend {
 public:
  // Serves `fs`; files and folders are shown as owned by `uid`/`gid`.
  FuseBackend(std::shared_ptr<FileSystem> fs, uid_t uid, gid_t gid);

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

 private:
  std::shared_ptr<FileSystem> fs_;
  Context background_;
  InodeTable inodes_;
  uid_t uid_;
  gid_t gid_;
};

}  // namespace zorn::binding
