// File calls of the operating system with their loose ends tied once: a call interrupted by a
// signal is made again, a write that took only part of its bytes goes on with the rest, and a
// folder being listed is closed whatever way its listing ends.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zorn {

// Writes all of `data` to `fd`. `written`, when given, receives how many bytes reached the
// file, also when the write failed part of the way (a download counts what it kept).
Status WriteAll(int fd, std::string_view data, size_t* written = nullptr);

// One read of up to buf.size() bytes: how many came, 0 at the end of the file.
Result<size_t> ReadSome(int fd, std::span<char> buf);
// The same at `offset`, leaving the descriptor's position alone.
Result<size_t> ReadSomeAt(int fd, std::span<char> buf, off_t offset);

// The whole content of the file at `path`. A symbolic link in its place is not followed
// (the call fails): the drive's files are never links, and one planted there must not make
// it read another file. The error text is the system's description.
Result<std::string> ReadWholeFile(const std::string& path);

// The names in a folder, one at a time, without "." and "..". The folder handle is closed
// when the listing is dropped.
class FolderListing {
 public:
  // Lists the folder at `path`.
  explicit FolderListing(const std::string& path);
  // Lists the folder that `dirFd` refers to, through a descriptor of its own: `dirFd` stays
  // open and keeps its position.
  static FolderListing At(int dirFd);

  // False when the folder could not be opened (status() says why).
  bool ok() const { return dir_ != nullptr; }
  // The next name, or nothing at the end of the listing or when it failed (status() tells
  // which).
  std::optional<std::string> Next();
  // Why the folder could not be opened or listed to its end; ok otherwise.
  const Status& status() const { return status_; }

 private:
  struct Closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  FolderListing() = default;

  std::unique_ptr<DIR, Closer> dir_;
  Status status_;
};

}  // namespace zorn
