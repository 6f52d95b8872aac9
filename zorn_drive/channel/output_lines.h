// Standard output of the drive service: notices and progress lines from several tasks.
// Each line is written whole with one write() under one lock, so lines never interleave.
// A front end that has gone loses the line (SIGPIPE is ignored); nothing is reported.
#pragma once

#include <mutex>
#include <string_view>

namespace zorn {

class OutputLines {
 public:
  explicit OutputLines(int fd) : fd_(fd) {}
  OutputLines(const OutputLines&) = delete;
  OutputLines& operator=(const OutputLines&) = delete;

  // Writes `line` followed by "\n".
  void Write(std::string_view line);

 private:
  const int fd_;
  std::mutex mu_;  // held for each whole line
};

// Writes one notice line {"message":...,"action":...} to `out`: how the front end learns
// why the service ends.
void WriteNotice(OutputLines& out, std::string_view action, std::string_view message);

}  // namespace zorn
