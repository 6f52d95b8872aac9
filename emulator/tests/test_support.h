// Helpers for the emulator's tests: a temporary folder, the real emulator
// binary as a child process, and HTTPS requests through libcurl.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emu_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Starts build/bin/zornet-emulator with `--listen 127.0.0.1:0 --state-dir DIR`
// and the extra arguments, and waits for its ready line.
class EmulatorProcess {
 public:
  explicit EmulatorProcess(std::vector<std::string> extra_args = {});
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool ready() const { return !ready_line_.is_null(); }
  const nlohmann::json& info() const { return ready_line_; }
  const std::string& raw_ready_line() const { return raw_line_; }
  std::string state_dir() const { return dir_.path(); }
  std::string ca_file() const { return info().value("ca_file", ""); }
  std::string api() const { return info().value("api_host", ""); }
  int port() const { return info().value("port", 0); }
  // "https://nS.zornet.localhost:PORT"
  std::string media(int server) const;
  std::string token() const { return info().value("demo_token", ""); }

  // Sends `signal_number` and waits; the exit status, or -1 when killed by a
  // signal or not ended within 10 s.
  int StopWith(int signal_number);

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string raw_line_;
  nlohmann::json ready_line_;
};

// Runs the emulator binary to completion (for usage errors); its exit status.
int RunEmulatorToEnd(const std::vector<std::string>& args);

struct Request {
  std::string method = "GET";
  std::string ca_file;  // trusted CA; empty: the system store only
  Pairs headers;
  std::optional<Pairs> multipart;  // form fields, in order
  std::optional<std::string> body;
  std::string content_type;
  std::string range;  // "100-199"
  long timeout_ms = 20000;
};

struct Response {
  int curl_code = 0;  // CURLcode
  long status = 0;
  std::string body;
  Pairs headers;  // names in lower case
  double seconds_to_head = 0;
  double seconds_total = 0;

  std::optional<std::string> Header(const std::string& lower_name) const;
  nlohmann::json Json() const;  // discarded value when the body is not JSON
};

Response Https(const std::string& url, const Request& request = {});

// A control-API call with a JSON body; the parsed answer.
nlohmann::json Control(const EmulatorProcess& emu, const std::string& method,
                       const std::string& path, const nlohmann::json& body = nullptr);

std::string ReadFile(const std::string& path);

}  // namespace emu_test
