/*
 * Adapts libcurl to the drive's Client and Network interfaces. A CurlClient holds only a shared
 * ChannelPool; each Do or Open starts a CurlTransfer on it, in whole-body mode for Do and stream
 * mode for Open. CurlNetwork loads the trust once and builds one API client with up to eight idle
 * connections, without a rate floor above one byte a second or a bandwidth budget. Each
 * NewDownloadClient call builds a fresh single-connection client that adds the download rate floor
 * and the shared download budget.
 */
#include "http/curl/http_client.h"

#include <algorithm>

#include "http/curl/curl_transfer.h"

namespace zorn::http {
namespace {

// Enough for the tasks that call the service at once (start-up, track-list fetches,
// listening reports) without keeping many idle connections open.
constexpr size_t kApiIdleConnections = 8;

// Owns the transfer it was handed; Head and Read pass straight through to it, so the reader stays
// valid for as long as it owns that transfer.
class CurlBodyReader : public BodyReader {
 public:
  explicit CurlBodyReader(std::unique_ptr<CurlTransfer> transfer)
      : transfer_(std::move(transfer)) {}

  const ResponseHead& Head() const override { return transfer_->head(); }
  Result<size_t, Error> Read(std::span<char> buf) override { return transfer_->Read(buf); }

 private:
  std::unique_ptr<CurlTransfer> transfer_;
};

}  // namespace

Result<std::unique_ptr<CurlClient>> CurlClient::Create(Trust trust, size_t max_idle_connections,
                                                       std::chrono::seconds stall_limit,
                                                       size_t max_answer, int64_t min_rate,
                                                       std::shared_ptr<BandwidthLimit> limit) {
  Result<std::shared_ptr<ChannelPool>> pool = ChannelPool::Create(
      std::move(trust), max_idle_connections, stall_limit, max_answer, min_rate, std::move(limit));
  // When the pool cannot be built, Create returns its status and no client is made.
  if (!pool.ok()) return pool.status();
  return std::unique_ptr<CurlClient>(new CurlClient(std::move(pool.value())));
}

CurlClient::CurlClient(std::shared_ptr<ChannelPool> pool) : pool_(std::move(pool)) {}

CurlClient::~CurlClient() = default;

Result<Response, Error> CurlClient::Do(const Context& ctx, const Request& req) {
  Result<std::unique_ptr<CurlTransfer>, Error> transfer =
      CurlTransfer::Start(pool_, ctx, req, CurlTransfer::BodyMode::kWhole);
  if (!transfer.ok()) return transfer.error();
  CurlTransfer& t = *transfer.value();
  // Any failure while reading the body discards what arrived, so Do never returns a partial
  // answer.
  if (std::optional<Error> e = t.ReadToEnd()) return *e;
  Response response;
  // Assigns only the ResponseHead base (status and headers) of the answer; the body is then moved
  // out of the transfer rather than copied.
  static_cast<ResponseHead&>(response) = t.head();
  response.body = t.TakeBody();
  return response;
}

Result<std::unique_ptr<BodyReader>, Error> CurlClient::Open(const Context& ctx,
                                                            const Request& req) {
  Result<std::unique_ptr<CurlTransfer>, Error> transfer =
      CurlTransfer::Start(pool_, ctx, req, CurlTransfer::BodyMode::kStream);
  if (!transfer.ok()) return transfer.error();
  // Open returns only after the head is complete; on failure the transfer is released here as its
  // owning pointer goes out of scope.
  if (std::optional<Error> e = transfer.value()->AwaitHead()) return *e;
  return std::unique_ptr<BodyReader>(std::make_unique<CurlBodyReader>(std::move(transfer.value())));
}

Result<std::unique_ptr<CurlNetwork>> CurlNetwork::Create(
    const TrustOptions& options, std::chrono::seconds stall_limit, size_t max_answer,
    int64_t download_min_rate, std::shared_ptr<BandwidthLimit> download_limit) {
  Result<Trust> trust = LoadTrust(options);
  if (!trust.ok()) return trust.status();
  std::unique_ptr<CurlNetwork> network(new CurlNetwork());
  network->trust_ = trust.value();
  network->stall_limit_ = stall_limit;
  // Clamps the floor to at least one byte a second, e.g. a configured 0 or -5 becomes 1.
  network->download_min_rate_ = std::max<int64_t>(1, download_min_rate);
  network->download_limit_ = std::move(download_limit);
  Result<std::unique_ptr<CurlClient>> api =
      CurlClient::Create(trust.value(), kApiIdleConnections, stall_limit, max_answer);
  if (!api.ok()) return api.status();
  network->api_ = std::move(api.value());
  return network;
}

Result<std::unique_ptr<Client>> CurlNetwork::NewDownloadClient() {
  // One connection, used once: a download shares nothing with the API calls or with other
  // downloads.
  Result<std::unique_ptr<CurlClient>> client = CurlClient::Create(
      trust_, 1, stall_limit_, CurlClient::kDefaultMaxAnswer, download_min_rate_, download_limit_);
  if (!client.ok()) return client.status();
  return std::unique_ptr<Client>(std::move(client.value()));
}

}  // namespace zorn::http
