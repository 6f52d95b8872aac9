// The line reader of the front-end channel: splits a descriptor's input into lines.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace zorn {

// Reads lines ("\n" or "\r\n" ended; a last line may have no end) from a descriptor. A
// line together with its line end may hold at most kMaxLine bytes; a longer one ends the
// reading with "token too long". A reader given a wake descriptor also ends ("context
// canceled") once that one turns readable, without waiting for more input.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 65536;

  explicit LineReader(int fd, int wakeFd = -1) : fd_(fd), wakeFd_(wakeFd) {}

  // The next line, or the reason there is none ("EOF" at the end of the input).
  Result<std::string> Next();

 private:
  Status Fill();

  // Waits until the input has bytes (or its end) to read; an error once the wake
  // descriptor is readable.
  Status WaitForInput() const;

  const int fd_;
  const int wakeFd_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no line end
  bool eof_ = false;
};

}  // namespace zorn
