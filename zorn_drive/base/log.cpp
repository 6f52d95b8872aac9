#include "base/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/posix_io.h"

namespace zorn::log {
namespace {

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// The log names the tracks the user listens to: it is the user's alone. A symbolic link in
// its place (planted to make the service write elsewhere) is refused. An existing file is
// made private too. -1 with errno on failure.
int OpenForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) == 0) return fd;
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

// Writes each formatted line to a descriptor in one write() call; a sink with a file path
// rotates that file at its size limit.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override { CloseOwned(); }

  void SetSecret(const std::string& secret) {
    std::lock_guard lock(mutex_);
    secret_ = secret;
  }

  // Switches to `fd`; the sink owns and closes it when `owned`. Without a path no rotation.
  void Reset(int fd, bool owned) {
    std::lock_guard lock(mutex_);
    CloseOwned();
    fd_ = fd;
    owned_ = owned;
    path_.clear();
  }

  // Switches to the log file `fd` opened at `path`, rotated at `rotateAt` bytes.
  void ResetToFile(int fd, std::string path, uint64_t rotateAt) {
    std::lock_guard lock(mutex_);
    CloseOwned();
    fd_ = fd;
    owned_ = true;
    path_ = std::move(path);
    rotateAt_ = rotateAt;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (size_ >= rotateAt_) Rotate();
  }

  Status RemoveFiles() {
    std::lock_guard lock(mutex_);
    Status first = Status::Ok();
    if (!path_.empty()) {
      for (const std::string& p : {path_, RotatedPath(path_)}) {
        if (::unlink(p.c_str()) != 0 && errno != ENOENT && first.ok())
          first = Status::FromErrno(errno, "remove " + p);
      }
    }
    CloseOwned();
    fd_ = -1;  // later lines go nowhere: nothing may name the account any more
    path_.clear();
    return first;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line = Cleaned(std::string_view(formatted.data(), formatted.size()));
    size_t n = line.size();
    // The pattern ends every line with a line end; a message that already ended with one
    // must not get a second.
    if (n >= 2 && line[n - 1] == '\n' && line[n - 2] == '\n') --n;
    if (fd_ < 0) return;
    if (!path_.empty() && size_ > 0 && size_ + n > rotateAt_) Rotate();
    // A failing log has nowhere left to report to: what was written still counts.
    size_t written = 0;
    (void)WriteAll(fd_, std::string_view(line.data(), n), &written);
    size_ += written;
  }
  void flush_() override {}

 private:
  // The line without the session token and with control characters other than line ends
  // and tabs escaped (a carriage return or a terminal escape from the service would hide or
  // rewrite what a reader of the log sees). Line ends are the format's; texts from the
  // service are quoted through Excerpt/Escaped, which escape them too.
  std::string Cleaned(std::string_view line) const {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
      if (c == '\n' || c == '\t' || !IsControl(c))
        out.push_back(c);
      else
        out += Escaped(std::string_view(&c, 1));
    }
    return WithoutSecret(std::move(out), secret_);
  }

  void CloseOwned() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    owned_ = false;
  }

  // Moves the full file aside and continues in a new one. When the move or the new file
  // fails, lines keep going to the open file (nothing is lost) and the next try comes
  // after another limit's worth of lines, not at every line.
  void Rotate() {
    size_ = 0;
    if (::rename(path_.c_str(), RotatedPath(path_).c_str()) != 0) return;
    const int fresh = OpenForAppend(path_);
    if (fresh < 0) return;
    CloseOwned();
    fd_ = fresh;
    owned_ = true;
  }

  int fd_;                 // guarded by mutex_
  bool owned_ = false;     // guarded by mutex_
  std::string path_;       // guarded by mutex_; empty: not a rotated log file
  uint64_t rotateAt_ = 0;  // guarded by mutex_
  uint64_t size_ = 0;      // guarded by mutex_: bytes in the current file
  std::string secret_;     // guarded by mutex_
};

struct LogState {
  std::shared_ptr<FdSink> sink = std::make_shared<FdSink>(STDERR_FILENO);
  std::shared_ptr<spdlog::logger> logger = [this] {
    auto l = std::make_shared<spdlog::logger>("drive", sink);
    l->set_pattern("%Y/%m/%d %H:%M:%S %s:%#: %v", spdlog::pattern_time_type::local);
    l->set_level(spdlog::level::trace);
    return l;
  }();
};

LogState& State() {
  static auto* state = new LogState;  // never destroyed: tasks log until _exit
  return *state;
}

}  // namespace

spdlog::logger& Logger() {
  return *State().logger;
}

Status OpenFile(const std::string& path, uint64_t rotateAt) {
  int fd = OpenForAppend(path);
  if (fd < 0) return Status::FromErrno(errno, "open " + path);
  State().sink->ResetToFile(fd, path, rotateAt);
  return Status::Ok();
}

std::string RotatedPath(const std::string& path) {
  return path + ".1";
}

Status RemoveFiles() {
  return State().sink->RemoveFiles();
}

void SetSecret(const std::string& secret) {
  State().sink->SetSecret(secret);
}

void RedirectForTest(int fd) {
  State().sink->Reset(fd, false);
}

void Flush() {
  // Lines are written straight to the descriptor; make sure they reached the disk before
  // the process ends.
  Logger().flush();
}

std::string WithoutSecret(std::string text, const std::string& secret) {
  static constexpr std::string_view kMark = "[redacted]";
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMark.size()))
    text.replace(at, secret.size(), kMark);
  return text;
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(c)) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string Excerpt(std::string text, size_t limit) {
  if (text.size() <= limit) return Escaped(text);
  const size_t whole = text.size();
  text.resize(limit);
  return Escaped(text) + "... (" + std::to_string(whole) + " bytes)";
}

}  // namespace zorn::log
