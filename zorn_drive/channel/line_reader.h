// The line reader of the front-end channel: splits a descriptor's input into lines.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace zorn {

// Reads lines ("\n" or "\r\n" ended; a last line may have no end) from a descriptor. A
// line together with its line end may hold at most kMaxLine bytes; a longer one ends the
// reading with "token too long".
class LineReader {
 public:
  static constexpr size_t kMaxLine = 65536;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or the reason there is none ("EOF" at the end of the input).
  Result<std::string> Next();

 private:
  Status Fill();

  const int fd_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no line end
  bool eof_ = false;
};

}  // namespace zorn
