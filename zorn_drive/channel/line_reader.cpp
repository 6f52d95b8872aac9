/*
 * Splits a descriptor's input into lines. Next looks for a line end in the buffer and otherwise
 * calls Fill. Fill first waits on the input and the wake descriptor together, then appends at most
 * the room left below kMaxLine. A zero-byte read sets eof_, after which the rest of the buffer
 * comes back as the last line.
 */
#include "channel/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/posix_io.h"

namespace zorn {

Result<std::string> LineReader::Next() {
  for (;;) {
    if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The next search starts here, so bytes already searched are not searched again.
    scanned_ = buf_.size();
    if (eof_) {
      if (buf_.empty()) return Status::IoError("EOF");
      std::string line;
      line.swap(buf_);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // No room is left below kMaxLine, so no read could finish this line.
    if (buf_.size() >= kMaxLine) return Status::InvalidArgument("token too long");
    if (Status s = Fill(); !s.ok()) return s;
  }
}

Status LineReader::WaitForInput() const {
  if (wakeFd_ < 0) return Status::Ok();
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "poll");
    }
    // The wake descriptor wins even when input is readable too.
    if (fds[1].revents != 0) return Status::Cancelled("context canceled");
    return Status::Ok();  // readable, ended or failed: the read tells which
  }
}

Status LineReader::Fill() {
  if (Status s = WaitForInput(); !s.ok()) return s;
  char chunk[8192];
  size_t room = std::min(sizeof chunk, kMaxLine - buf_.size());
  Result<size_t> n = ReadSome(fd_, std::span<char>(chunk, room));
  if (!n.ok()) return Status::IoError("read: " + n.status().message());
  if (n.value() == 0) eof_ = true;
  buf_.append(chunk, n.value());
  return Status::Ok();
}

}  // namespace zorn
