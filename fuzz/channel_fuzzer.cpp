// The command-line reader of the front-end channel, and each line it yields applied as a
// command to a service with an empty catalogue.
//
// The input is the whole standard input of the service. Checks:
//   - the reader yields exactly the lines an independent split gives: pieces between "\n",
//     one trailing "\r" dropped, a last piece without line end only when it is not empty;
//   - a line of kMaxLine bytes or more (without its line end) ends the reading with an
//     error, after every line before it;
//   - a command line ends the service (ApplyCommandLine answers false) exactly when it is a
//     well-formed command whose "remove_all" is "exit".
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "channel/line_reader.h"
#include "drive_quiet_log.h"
#include "fuzz_check.h"
#include "tree/zorn_fs.h"

namespace zorn::fuzz {
namespace {

struct Expected {
  std::vector<std::string> lines;
  bool tooLong = false;  // the reading ends with "token too long" after the lines
};

Expected SplitIndependently(std::string_view input) {
  Expected out;
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    std::string_view raw = input.substr(0, nl);
    if (raw.size() >= LineReader::kMaxLine) {
      out.tooLong = true;
      return out;
    }
    std::string line(raw);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  return out;
}

UniqueFd InputFile(std::string_view input) {
  UniqueFd fd(::memfd_create("channel-input", MFD_CLOEXEC));
  FUZZ_CHECK(fd);
  for (size_t done = 0; done < input.size();) {
    ssize_t n = ::write(fd.get(), input.data() + done, input.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
  return fd;
}

zornFs& Service() {
  static zornFs* fs = [] {
    char dir[] = "/tmp/zorn-channel-fuzz.XXXXXX";
    FUZZ_CHECK(::mkdtemp(dir) != nullptr);
    DriveEnv env;
    env.storageDir = dir;
    return new zornFs(std::move(env), "token");
  }();
  return *fs;
}

bool EndsService(const std::string& line) {
  message cmd;
  return json::DecodeInto(line, cmd).ok() && cmd.RemoveAll == "exit";
}

}  // namespace
}  // namespace zorn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorn;
  fuzz::QuietDriveLog();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fuzz::Expected expected = fuzz::SplitIndependently(input);

  UniqueFd fd = fuzz::InputFile(input);
  LineReader reader(fd.get());
  for (const std::string& want : expected.lines) {
    Result<std::string> line = reader.Next();
    FUZZ_CHECK(line.ok());
    FUZZ_CHECK(line.value() == want);
    FUZZ_CHECK(fuzz::Service().ApplyCommandLine(line.value()) != fuzz::EndsService(want));
  }
  Result<std::string> end = reader.Next();
  FUZZ_CHECK(!end.ok());
  FUZZ_CHECK(end.status().message() == (expected.tooLong ? "token too long" : "EOF"));
  return 0;
}
