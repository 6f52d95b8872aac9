/*
 * Backs the test helpers. EmulatorProcess spawns the emulator binary with posix_spawn, reads its
 * single JSON ready line from a pipe, and stops it with a signal by polling waitpid against a
 * deadline. RunEmulatorToEnd spawns the binary with its output sent to /dev/null and returns only
 * the exit status. Https drives one libcurl easy handle per thread and collects the body and
 * lower-cased headers through callbacks; Control builds JSON requests on top of it. TempDir
 * provides the state folder: it is created with mkdtemp and removed recursively when the object is
 * destroyed.
 */
#include "test_support.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace emu_test {

namespace {

// The returned pointers point into the strings of `args`, so `args` must outlive the vector and
// must not change size; the trailing null ends the list, as posix_spawn requires.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Polls with WNOHANG every 10 ms instead of blocking, so a hung child cannot stall the test.
// Returns the exit code, -1 when the child ended without a normal exit (for example by a signal),
// or -2 when the limit passed and the child was not reaped.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -2;
}

// Used as a function-local static in Https, so curl_global_init runs once, before the first handle
// is created.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// curl hands over size * n bytes; returning that same count tells curl all of them were taken, and
// any other count aborts the transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called once per header line, the status line included. Lines without a colon, such as the status
// line and the blank line that ends the headers, are skipped. For example, "Content-Type:
// image/png\r\n" becomes ("content-type", "image/png").
std::size_t AppendHeader(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of("\r\n \t") + 1);
    static_cast<Pairs*>(out)->emplace_back(name, value);
  }
  return size * n;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place. If it fails, path_ stays empty and the destructor
  // removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "zornet-emu-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

EmulatorProcess::EmulatorProcess(std::vector<std::string> extra_args) {
  std::vector<std::string> args = {ZORN_EMULATOR_BINARY, "--listen", "127.0.0.1:0", "--state-dir",
                                   dir_.path()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int out[2];
  // If the pipe cannot be made, pid_ stays -1 and ready_line_ stays null, so ready() is false.
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child gets the write end as its stdout and closes its copy of the read end. The parent
  // then closes its own write end, so a read sees end-of-file once the child exits or closes
  // stdout.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  auto argv = Argv(args);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // The ready line, within 20 s (certificates and start-up take far less).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each poll waits at most 100 ms, so the deadline is checked again regularly. A read of 0 means
  // the child closed its output without finishing a line.
  while (raw_line_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    raw_line_.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);  // later output would be a fault: the emulator prints one line only
  if (raw_line_.find('\n') == std::string::npos) return;
  // Only the first line is kept; any bytes after the newline are dropped.
  raw_line_.erase(raw_line_.find('\n'));
  // Parses without exceptions. On invalid JSON ready_line_ stays null and ready() is false, while
  // raw_line_ still holds the text for diagnostics.
  auto doc = nlohmann::json::parse(raw_line_, nullptr, false);
  if (!doc.is_discarded()) ready_line_ = doc;
}

EmulatorProcess::~EmulatorProcess() {
  // StopWith returns -2 only when the child is still running after 10 s; SIGKILL and a blocking
  // waitpid then reap it.
  if (pid_ > 0 && StopWith(SIGTERM) == -2) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string EmulatorProcess::media(int server) const {
  return "https://n" + std::to_string(server) + ".zornet.localhost:" + std::to_string(port());
}

int EmulatorProcess::StopWith(int signal_number) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal_number);
  const int status = WaitFor(pid_, std::chrono::seconds(10));
  // pid_ is cleared only once the child has been reaped, so after a timeout the destructor can
  // still kill it.
  if (status != -2) pid_ = -1;
  return status;
}

// Returns the exit status, -1 when the child ended by a signal, -2 when it was killed after 20 s,
// or -3 when it could not be spawned.
int RunEmulatorToEnd(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {ZORN_EMULATOR_BINARY};
  args.insert(args.end(), extra.begin(), extra.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  auto argv = Argv(args);
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -3;
  const int status = WaitFor(pid, std::chrono::seconds(20));
  if (status == -2) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return status;
}

std::optional<std::string> Response::Header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

nlohmann::json Response::Json() const {
  return nlohmann::json::parse(body, nullptr, false);
}

Response Https(const std::string& url, const Request& request) {
  static CurlGlobal global;
  Response response;
  // One handle per thread, reset between requests: its connections are reused,
  // which keeps tests that send thousands of requests quick.
  thread_local std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                          curl_easy_cleanup);
  CURL* curl = handle.get();
  if (!curl) {
    response.curl_code = CURLE_FAILED_INIT;
    return response;
  }
  // curl_easy_reset clears the options left from the previous request but keeps the handle's open
  // connections for reuse.
  curl_easy_reset(curl);
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CUSTOMREQUEST only sets the method word; the body of a POST is set further down.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because requests are
  // sent from several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  for (const auto& [k, v] : request.headers)
    headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (!request.content_type.empty())
    headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
  if (request.multipart) {
    mime = curl_mime_init(curl);
    for (const auto& [name, value] : *request.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name.c_str());
      curl_mime_data(part, value.data(), value.size());
    }
    // The fields go out as multipart/form-data, with the parts in the order they were given.
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  } else if (request.body || request.method == "POST") {
    // A POST without a body still says so (Content-Length: 0).
    static const std::string kEmpty;
    const std::string& body = request.body ? *request.body : kEmpty;
    // POSTFIELDS does not copy the data; `body` refers to the request or to the static kEmpty, and
    // both stay alive until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  response.curl_code = curl_easy_perform(curl);
  // When no response arrived, for example after a TLS failure, status stays 0 and curl_code says
  // why.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME, &response.seconds_to_head);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &response.seconds_total);
  // Both free functions accept null, which covers requests without form parts or extra headers.
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  return response;
}

nlohmann::json Control(const EmulatorProcess& emu, const std::string& method,
                       const std::string& path, const nlohmann::json& body) {
  Request request;
  request.method = method;
  request.ca_file = emu.ca_file();
  // A null body, the default, sends neither a body nor a content type; a POST is still sent with
  // Content-Length 0 by Https.
  if (!body.is_null()) {
    request.body = body.dump();
    request.content_type = "application/json";
  }
  return Https(emu.api() + path, request).Json();
}

std::string ReadFile(const std::string& path) {
  // The file is read in binary mode, so its bytes come back unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace emu_test
