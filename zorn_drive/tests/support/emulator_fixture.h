// The service emulator as a child process, for tests that talk real HTTPS to it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "drive_fixture.h"
#include "http/curl/http_client.h"

namespace zorn::testing {

// A WAV track of one second without tags ("audio_seconds": 1, "audio_tags": false): 44
// header bytes and 44100 frames of 4 bytes.
constexpr int64_t kWavSize = 44 + 44100 * 4;

class Emulator {
 public:
  // Starts build/bin/zornet-emulator on a free port and waits for its ready line.
  explicit Emulator(std::vector<std::string> extraArgs = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The values of the ready line.
  std::string apiHost, webHost, siteDomain, siteAddress, caFile;
  std::string demoLogin, demoPassword, demoToken;

  // Options for a drive fixture that talks to this emulator with the demo token.
  DriveOptions Drive() const;
  // Points a real drive process's environment (its API host, media hosts, site address and
  // trusted CA) at this emulator.
  void PointDriveAt(std::map<std::string, std::string>& env) const;

  // The test-control API ("/_control/..."): answers as JSON; a failed call fails the test.
  json::Json Get(const std::string& path);
  json::Json Post(const std::string& path, const json::Json& body);
  // Adds one fault rule (see the emulator's README) and returns its id.
  int64_t AddRule(const json::Json& rule);
  // The received requests with exactly this path (all when empty), oldest first; each has
  // "method", "host", "path", "query", "headers" and "form" (pairs in order).
  std::vector<json::Json> Requests(const std::string& path = "");
  // Track `id` as media server `server` serves it whole to the demo user, as WAV; a text
  // that says what failed when it cannot be fetched.
  std::string Track(const std::string& id, const std::string& server = "3");

 private:
  json::Json Call(http::Method method, const std::string& path, const std::string& body,
                  const char* verb);

  TempDir stateDir_;
  pid_t pid_ = -1;
  std::unique_ptr<http::CurlNetwork> net_;
};

}  // namespace zorn::testing
