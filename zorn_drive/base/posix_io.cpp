#include "base/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace zorn {

Status WriteAll(int fd, std::string_view data, size_t* written) {
  size_t done = 0;
  Status result;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      result = Status::FromErrno(errno);
      break;
    }
    // write(2) takes no byte of a non-empty buffer only where the file cannot take any at
    // all; trying again would spin.
    if (w == 0) {
      result = Status::IoError("write took no bytes");
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (written) *written = done;
  return result;
}

Result<size_t> ReadSome(int fd, std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno(errno);
    return static_cast<size_t>(n);
  }
}

Result<size_t> ReadSomeAt(int fd, std::span<char> buf, off_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno(errno);
    return static_cast<size_t>(n);
  }
}

Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return Status::FromErrno(errno);
  // Read straight into a text of the file's size, one byte more so that the read that
  // finds the end needs no room of its own: a state file of megabytes is neither copied
  // through a chunk nor held twice while the text grows. A file that grows meanwhile is
  // read on to its end all the same.
  struct stat st;
  const size_t expected =
      ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string data(expected + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(data.size() * 2 + 65536);
    Result<size_t> n =
        ReadSome(fd.get(), std::span<char>(data.data() + filled, data.size() - filled));
    if (!n.ok()) return n.status();
    if (n.value() == 0) {
      data.resize(filled);
      return data;
    }
    filled += n.value();
  }
}

FolderListing::FolderListing(const std::string& path) : dir_(::opendir(path.c_str())) {
  if (!dir_) status_ = Status::FromErrno(errno);
}

FolderListing FolderListing::At(int dirFd) {
  FolderListing listing;
  // fdopendir takes over the descriptor it is given and reads from its position, so it gets
  // a fresh one of the same folder.
  UniqueFd own(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) {
    listing.status_ = Status::FromErrno(errno);
    return listing;
  }
  listing.dir_.reset(::fdopendir(own.get()));
  if (!listing.dir_) {
    listing.status_ = Status::FromErrno(errno);
    return listing;
  }
  own.release();
  return listing;
}

std::optional<std::string> FolderListing::Next() {
  if (!dir_ || !status_.ok()) return std::nullopt;
  for (;;) {
    // readdir tells its end from a failure only through errno.
    errno = 0;
    const dirent* e = ::readdir(dir_.get());
    if (!e) {
      if (errno != 0) status_ = Status::FromErrno(errno);
      return std::nullopt;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    return std::string(name);
  }
}

}  // namespace zorn
