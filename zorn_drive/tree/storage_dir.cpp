#include "tree/storage_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/posix_io.h"
#include "base/unique_fd.h"

namespace zorn {
namespace {

// Gives every regular file of the user's in the folder read and write for the user alone.
// Entries are looked at without following links; links and other users' files are left.
Status TightenFiles(int dirFd) {
  FolderListing listing = FolderListing::At(dirFd);
  if (!listing.ok()) return Status::IoError("list storage folder: " + listing.status().message());
  while (std::optional<std::string> name = listing.Next()) {
    struct stat st;
    if (::fstatat(dirFd, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) continue;
    // Only the user can change the folder (checked before), so the entry is still the
    // regular file seen above.
    ::fchmodat(dirFd, name->c_str(), st.st_mode & 0600, 0);
  }
  return Status::Ok();
}

}  // namespace

Status PrepareStorageDir(const std::string& path, int* mkdirErr) {
  *mkdirErr = ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ELOOP || errno == ENOTDIR)
      return Status::InvalidArgument("storage folder " + path + " is not a folder");
    return Status::FromErrno(errno, "storage folder " + path);
  }
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return Status::FromErrno(errno, "storage folder " + path);
  if (st.st_uid != ::geteuid())
    return Status::InvalidArgument("storage folder " + path + " belongs to another user (uid " +
                                   std::to_string(st.st_uid) + ")");
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Status::InvalidArgument("storage folder " + path + " can be written by other users");
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
    return Status::FromErrno(errno, "chmod storage folder " + path);
  return TightenFiles(dir.get());
}

}  // namespace zorn
