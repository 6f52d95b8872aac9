// The HTTP interface over libcurl.
//
// A CurlClient keeps a small pool of channels (an easy handle with the multi handle that
// drives it). A call borrows an idle channel, whose connection is then reused, or opens a
// new one; so several tasks can call one client at once, each on its own connection. DNS
// answers and TLS sessions are shared between the channels of a client.
#pragma once

#include <chrono>
#include <memory>

#include "base/status.h"
#include "http/bandwidth_limit.h"
#include "http/curl/tls_trust.h"
#include "http/http.h"

namespace zorn::http {

class ChannelPool;

class CurlClient : public Client {
 public:
  // `trust` as made by LoadTrust (empty: libcurl's default trust). `max_idle_connections`:
  // how many open connections are kept for reuse between calls. `stall_limit`: a call that
  // receives less than `min_rate` bytes a second (default: nothing) for this long fails
  // (0: never). `max_answer`: the most bytes a whole answer (Do) may have. `limit`: the
  // budget the bodies read through Open are received within (null: none).
  static Result<std::unique_ptr<CurlClient>> Create(
      Trust trust, size_t max_idle_connections,
      std::chrono::seconds stall_limit = std::chrono::seconds(0),
      size_t max_answer = kDefaultMaxAnswer, int64_t min_rate = 1,
      std::shared_ptr<BandwidthLimit> limit = nullptr);

  // Settings, catalogue, track lists and report answers are a few kilobytes to a few
  // megabytes; a peer that sends more is refused rather than let grow the service's memory.
  static constexpr size_t kDefaultMaxAnswer = 32 * 1024 * 1024;
  ~CurlClient() override;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  Result<Response, Error> Do(const Context& ctx, const Request& req) override;
  Result<std::unique_ptr<BodyReader>, Error> Open(const Context& ctx, const Request& req) override;

 private:
  explicit CurlClient(std::shared_ptr<ChannelPool> pool);

  std::shared_ptr<ChannelPool> pool_;
};

// The drive's network over libcurl: the shared API client, and a new client per download.
class CurlNetwork : public Network {
 public:
  // Reads the trust (system store plus options.extra_ca_file) once; fails when the extra
  // CA file is set and cannot be read. The service's calls have no time limit of their
  // own, but a call whose peer sends nothing for `stall_limit` fails instead of waiting
  // for good (0: it waits). A whole answer of the API client longer than `max_answer`
  // bytes fails (ErrorKind::kTooLarge).
  // A download slower than `download_min_rate` bytes a second over `stall_limit` has
  // stalled and fails the same way: a trickle must not hold a transfer slot for good.
  // `download_limit`: the one budget every download is received within (null: none); the
  // API calls are small and never wait for it.
  static Result<std::unique_ptr<CurlNetwork>> Create(
      const TrustOptions& options, std::chrono::seconds stall_limit = kDefaultStallLimit,
      size_t max_answer = CurlClient::kDefaultMaxAnswer,
      int64_t download_min_rate = kDefaultDownloadMinRate,
      std::shared_ptr<BandwidthLimit> download_limit = nullptr);

  static constexpr std::chrono::seconds kDefaultStallLimit{60};
  static constexpr int64_t kDefaultDownloadMinRate = 16 * 1024;

  Client& Api() override { return *api_; }
  Result<std::unique_ptr<Client>> NewDownloadClient() override;

 private:
  CurlNetwork() = default;

  Trust trust_;
  std::chrono::seconds stall_limit_{0};
  int64_t download_min_rate_ = 1;
  std::shared_ptr<BandwidthLimit> download_limit_;
  std::unique_ptr<CurlClient> api_;
};

}  // namespace zorn::http
