/*
 * Starts the service emulator as a child process and learns from the first line it prints, a JSON
 * object, where its hosts, CA file and demo credentials are. It listens on port 0, so only that
 * line tells the test the actual address. After that, a CurlNetwork trusting the emulator's CA
 * file carries the test's own calls: Get and Post on control paths, AddRule, Requests and direct
 * track downloads. Drive and PointDriveAt pass the learned settings to an in-process DriveFixture
 * or to a DriveProcess environment. The destructor asks the emulator to stop with SIGTERM and
 * reaps it.
 */
#include "emulator_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zorn::testing {
namespace {

// Bytes arrive in pieces, so they gather until a newline shows; anything after the first newline
// is dropped.
std::string ReadReadyLine(int fd, std::chrono::seconds limit) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("emulator did not get ready");
    pollfd p{fd, POLLIN, 0};
    // A poll timeout loops back, where the deadline check throws.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file before a newline means the emulator exited or closed its output first.
    if (n <= 0) throw std::runtime_error("emulator ended before it was ready");
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

Emulator::Emulator(std::vector<std::string> extraArgs) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Every test of the build shares the encoded audio: encoding it again for each emulator
  // only costs time.
  std::vector<std::string> args = {ZORN_EMULATOR_BINARY,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--state-dir",
                                   stateDir_.path(),
                                   "--audio-cache",
                                   ZORN_EMULATOR_AUDIO_CACHE};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Only standard output is redirected; the emulator's error output goes wherever the test's own
  // does.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string ready;
  try {
    ready = ReadReadyLine(out[0], std::chrono::seconds(60));
  } catch (...) {
    ::close(out[0]);
    throw;
  }
  ::close(out[0]);
  auto doc = json::Json::parse(ready);
  // value() gives an empty string for any key the ready line lacks.
  apiHost = doc.value("api_host", "");
  webHost = doc.value("web_host", "");
  siteDomain = doc.value("site_domain", "");
  siteAddress = doc.value("site_address", "");
  caFile = doc.value("ca_file", "");
  demoLogin = doc.value("demo_login", "");
  demoPassword = doc.value("demo_password", "");
  demoToken = doc.value("demo_token", "");
  // This network is the test's own; the drive under test gets its network from DriveOptions or its
  // environment.
  auto net = http::CurlNetwork::Create({.extra_ca_file = caFile});
  if (!net.ok()) throw std::runtime_error("network: " + net.status().ToString());
  net_ = std::move(net.value());
}

Emulator::~Emulator() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

DriveOptions Emulator::Drive() const {
  DriveOptions o;
  o.apiHost = apiHost;
  o.siteDomain = siteDomain;
  o.caFile = caFile;
  o.token = demoToken;
  return o;
}

void Emulator::PointDriveAt(std::map<std::string, std::string>& env) const {
  env["ZORN_API_HOST"] = apiHost;
  env["ZORN_SITE_DOMAIN"] = siteDomain;
  env["ZORN_SITE_ADDRESS"] = siteAddress;
  env["ZORN_CA_FILE"] = caFile;
}

// A transport failure adds a non-fatal failure and returns null; a status other than 200 fails an
// expectation yet its body is still returned, and a body that is not JSON comes back as a JSON
// string.
json::Json Emulator::Call(http::Method method, const std::string& path, const std::string& body,
                          const char* verb) {
  http::Request req;
  req.method = method;
  req.url = apiHost + path;
  req.body = body;
  // Content-Type is sent only with a body, so Get sends none.
  if (!body.empty()) req.headers.push_back({"Content-Type", "application/json"});
  auto answer = net_->Api().Do(Context(), req);
  if (!answer.ok()) {
    ADD_FAILURE() << verb << " " << path << ": " << answer.error().message;
    return nullptr;
  }
  EXPECT_EQ(answer->status, 200) << verb << " " << path << ": " << answer->body;
  json::Json doc = json::Json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return answer->body;
  return doc;
}

json::Json Emulator::Get(const std::string& path) {
  return Call(http::Method::kGet, path, "", "GET");
}

json::Json Emulator::Post(const std::string& path, const json::Json& body) {
  return Call(http::Method::kPost, path, body.dump(), "POST");
}

int64_t Emulator::AddRule(const json::Json& rule) {
  json::Json answer = Post("/_control/rules", rule);
  // The first of the returned ids, or -1 when the answer has no "ids".
  return answer.contains("ids") ? answer["ids"][0].get<int64_t>() : -1;
}

std::string Emulator::Track(const std::string& id, const std::string& server) {
  http::Request req;
  // The host name is "n", the server, then the site domain, so server "3" gives n3.<siteDomain>;
  // the demo token travels as a cookie.
  req.url = "https://n" + server + "." + siteDomain + "/download/" + id +
            "?user=1015&format=wav&country-code=RU";
  req.headers.push_back({"Cookie", "token=" + demoToken});
  auto answer = net_->Api().Do(Context(), req);
  // A failed fetch returns text starting "fetch: ", which a byte comparison against a track then
  // fails.
  if (!answer.ok()) return "fetch: " + answer.error().message;
  return answer->body;
}

std::vector<json::Json> Emulator::Requests(const std::string& path) {
  // `path` is appended to the query as given, without escaping.
  json::Json log = Get("/_control/requests" + (path.empty() ? "" : "?path=" + path));
  std::vector<json::Json> out;
  // Accepts either a bare array or an object holding it under "requests".
  const json::Json& items = log.is_array() ? log : log["requests"];
  for (const auto& r : items) out.push_back(r);
  return out;
}

}  // namespace zorn::testing
