// One HTTP exchange over libcurl, driven on its own channel so that it can wait on the
// network and still wake at once when its context is cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/context.h"
#include "http/bandwidth_limit.h"
#include "http/curl/curl_handles.h"
#include "http/curl/request_address.h"
#include "http/curl/tls_trust.h"
#include "http/http.h"

namespace zorn::http {

// The channels of one client, with the caches and trust they share. Kept alive by the
// client and by every transfer it started, so a body reader may outlive its client.
class ChannelPool {
 public:
  // `trust`: what every handle trusts (LoadTrust; empty: libcurl's defaults). `max_idle`:
  // how many idle channels (each with its open connection) are kept for reuse.
  // `stall_limit`: a transfer that receives less than `min_rate` bytes a second (1: nothing
  // at all) for this long fails (0: never). `max_answer`: the most bytes a whole answer
  // (BodyMode::kWhole) may have. `limit`: the budget streamed bodies are received within
  // (null: none).
  static Result<std::shared_ptr<ChannelPool>> Create(
      Trust trust, size_t max_idle, std::chrono::seconds stall_limit, size_t max_answer,
      int64_t min_rate = 1, std::shared_ptr<BandwidthLimit> limit = nullptr);
  ChannelPool(const ChannelPool&) = delete;
  ChannelPool& operator=(const ChannelPool&) = delete;

  // An idle channel (its connection still open), else a new one. Thread-safe.
  Result<std::unique_ptr<Channel>> Acquire();
  // Gives a channel back for reuse. Thread-safe.
  void Release(std::unique_ptr<Channel> channel);

  CURLSH* caches() const { return caches_->get(); }
  const Trust& trust() const { return trust_; }
  std::chrono::seconds stall_limit() const { return stall_limit_; }
  int64_t min_rate() const { return min_rate_; }
  size_t max_answer() const { return max_answer_; }
  BandwidthLimit* limit() const { return limit_.get(); }

 private:
  ChannelPool() = default;

  // Declared first so it is destroyed last: the channels' easy handles are attached to it.
  std::unique_ptr<SharedCaches> caches_;
  Trust trust_;
  size_t max_idle_ = 0;
  std::chrono::seconds stall_limit_{0};
  int64_t min_rate_ = 1;
  size_t max_answer_ = 0;
  std::shared_ptr<BandwidthLimit> limit_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Channel>> idle_;  // guarded by mu_
};

class CurlTransfer {
 public:
  enum class BodyMode {
    kWhole,   // keep every byte until the end (whole-body calls), up to the pool's limit
    kStream,  // hold back the network while unread bytes pile up (body readers)
  };

  // Sets the request up on a channel of `pool` and sends nothing yet. Fails only when the
  // request cannot be built.
  static Result<std::unique_ptr<CurlTransfer>, Error> Start(std::shared_ptr<ChannelPool> pool,
                                                            const Context& ctx, const Request& req,
                                                            BodyMode mode);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Runs the exchange until the answer's head is complete. An error has phase kRequest.
  std::optional<Error> AwaitHead();
  // Runs the exchange to its end; the body is then in TakeBody().
  std::optional<Error> ReadToEnd();
  // The BodyReader contract: up to buf.size() bytes, 0 at the end, then sticky errors.
  Result<size_t, Error> Read(std::span<char> buf);

  const ResponseHead& head() const { return head_; }
  std::string TakeBody();

 private:
  CurlTransfer() = default;
  std::optional<Error> Configure(const Request& req);
  // Lets libcurl work and waits for the network until `done()` holds or the exchange ends.
  void Pump(const std::function<bool()>& done);
  void CollectFinished();
  void FailFromContext();
  void FailFromCurl(CURLcode code);
  Error MakeError(ErrorKind kind, const std::string& reason) const;
  size_t Unread() const { return pending_.size() - pending_offset_; }
  // For a whole answer: true (and the transfer marked too large) when `more` bytes, or the
  // announced length, would take it past the limit.
  bool PastLimit(size_t more);
  void Resume();
  // For a stream under a bandwidth limit: true (and the transfer paused) when the budget has
  // no room for `bytes` yet.
  bool HeldByLimit(size_t bytes);
  // How long (ms, at most the longest single wait) until the limit's budget has room again;
  // 0: it has room now.
  int LimitWaitMs() const;

  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);

  // Destruction order matters: the stop link wakes the channel's multi handle, and the
  // channel's handles are attached to the pool's caches.
  std::shared_ptr<ChannelPool> pool_;
  std::unique_ptr<Channel> channel_;
  bool attached_ = false;  // easy handle added to the multi handle
  std::optional<std::stop_callback<std::function<void()>>> stop_link_;

  Context ctx_;
  BodyMode mode_ = BodyMode::kWhole;
  CheckedAddress address_;
  std::vector<std::string> secrets_;
  const char* method_name_ = "GET";
  std::string request_body_;
  HeaderList request_headers_;
  char curl_error_[CURL_ERROR_SIZE] = {};

  ResponseHead head_;
  bool head_done_ = false;
  std::string pending_;  // body bytes received and not yet handed out
  size_t pending_offset_ = 0;
  bool paused_ = false;
  bool held_ = false;  // paused by the bandwidth limit, not by a slow reader
  bool finished_ = false;
  bool too_large_ = false;  // a whole answer passed the limit; libcurl was told to stop
  std::optional<Error> error_;
};

}  // namespace zorn::http
