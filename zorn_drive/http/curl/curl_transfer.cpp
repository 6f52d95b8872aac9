#include "http/curl/curl_transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zorn::http {
namespace {

// A stream holds back the network once this many bytes wait unread, so a slow reader
// never makes a download pile up in memory.
constexpr size_t kStreamHoldBack = 64 * 1024;
// The longest single wait; a cancellation wakes the wait at once, this only bounds it.
constexpr int kMaxWaitMs = 1000;

ErrorKind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::kInvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::kResolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return ErrorKind::kTls;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
      return ErrorKind::kInternal;
    default:
      return ErrorKind::kTransfer;
  }
}

// Header names are tokens; values must not be able to start another header line.
bool ValidHeader(const Header& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name)
    if (c <= ' ' || c >= 0x7F || c == ':') return false;
  return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::shared_ptr<ChannelPool>> ChannelPool::Create(Trust trust, size_t max_idle,
                                                         std::chrono::seconds stall_limit,
                                                         size_t max_answer, int64_t min_rate,
                                                         std::shared_ptr<BandwidthLimit> limit) {
  Result<std::unique_ptr<SharedCaches>> caches = SharedCaches::Create();
  if (!caches.ok()) return caches.status();
  std::shared_ptr<ChannelPool> pool(new ChannelPool());
  pool->caches_ = std::move(caches.value());
  pool->trust_ = std::move(trust);
  pool->max_idle_ = max_idle;
  pool->stall_limit_ = stall_limit;
  pool->min_rate_ = std::max<int64_t>(1, min_rate);
  pool->max_answer_ = max_answer;
  pool->limit_ = std::move(limit);
  return pool;
}

Result<std::unique_ptr<Channel>> ChannelPool::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Channel> channel = std::move(idle_.back());
      idle_.pop_back();
      return channel;
    }
  }
  return Channel::Create();
}

void ChannelPool::Release(std::unique_ptr<Channel> channel) {
  std::lock_guard lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(channel));
}

Result<std::unique_ptr<CurlTransfer>, Error> CurlTransfer::Start(std::shared_ptr<ChannelPool> pool,
                                                                 const Context& ctx,
                                                                 const Request& req,
                                                                 BodyMode mode) {
  std::unique_ptr<CurlTransfer> t(new CurlTransfer());
  t->ctx_ = ctx;
  t->mode_ = mode;
  t->method_name_ = req.method == Method::kPost ? "POST" : "GET";
  Result<CheckedAddress> address = CheckAddress(req.url);
  if (!address.ok()) {
    return Error{ErrorKind::kInvalidRequest, Phase::kRequest,
                 fmt::format("{} request: {}", t->method_name_, address.status().ToString())};
  }
  t->address_ = std::move(address.value());
  t->secrets_ = SecretsOf(t->address_, req);
  Result<std::unique_ptr<Channel>> channel = pool->Acquire();
  if (!channel.ok()) return t->MakeError(ErrorKind::kInternal, channel.status().ToString());
  t->pool_ = std::move(pool);
  t->channel_ = std::move(channel.value());
  if (std::optional<Error> e = t->Configure(req)) return *e;
  return t;
}

std::optional<Error> CurlTransfer::Configure(const Request& req) {
  for (const Header& h : req.headers) {
    if (!ValidHeader(h)) return MakeError(ErrorKind::kInvalidRequest, "invalid request header");
    // "Name:" with nothing after it would make libcurl drop the header instead of sending it.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!request_headers_.Append(line)) return MakeError(ErrorKind::kInternal, "out of memory");
  }
  CURL* easy = channel_->easy.get();
  CURLcode rc = CURLE_OK;
  // Stops at the first failing option; every option below must take.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_URL, address_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, curl_error_);
  set(CURLOPT_SHARE, pool_->caches());
  const Trust& trust = pool_->trust();
  if (!trust.dir.empty()) {
    // The system store is the folder: libcurl's bundle file is not read (a PEM text below
    // takes its place).
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, trust.dir.c_str());
  }
  if (trust.pem) {
    curl_blob blob{const_cast<char*>(trust.pem->data()), trust.pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &blob);
  }
  set(CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  // A streamed body (a track) is handed over in larger pieces: fewer calls per megabyte.
  if (mode_ == BodyMode::kStream) set(CURLOPT_BUFFERSIZE, static_cast<long>(kStreamHoldBack));
  set(CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  if (pool_->stall_limit().count() > 0) {
    // Less than the pool's rate over the whole limit: the peer has gone silent (a rate of one
    // byte a second) or trickles too slowly to be worth its slot (the downloads' rate). A
    // transfer held back by a slow reader is paused, and a paused one is not judged.
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(pool_->min_rate()));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(pool_->stall_limit().count()));
  }
  if (req.method == Method::kPost) {
    request_body_ = req.body;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
    set(CURLOPT_POSTFIELDS, request_body_.data());
    // The body goes out at once instead of after a wait for "100 Continue".
    if (!request_headers_.Append("Expect:"))
      return MakeError(ErrorKind::kInternal, "out of memory");
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTPHEADER, request_headers_.get());
  if (rc != CURLE_OK) return MakeError(KindOf(rc), curl_easy_strerror(rc));

  CURLMcode mc = curl_multi_add_handle(channel_->multi.get(), easy);
  if (mc != CURLM_OK) return MakeError(ErrorKind::kInternal, curl_multi_strerror(mc));
  attached_ = true;
  CURLM* multi = channel_->multi.get();
  stop_link_.emplace(ctx_.StopToken(), [multi] { curl_multi_wakeup(multi); });
  return std::nullopt;
}

CurlTransfer::~CurlTransfer() {
  stop_link_.reset();
  if (!channel_) return;
  // Removing an unfinished transfer closes its connection; a finished one goes back to
  // the channel's cache for the next transfer.
  if (attached_) curl_multi_remove_handle(channel_->multi.get(), channel_->easy.get());
  // Clears the callbacks that point at this transfer; connections and caches stay.
  curl_easy_reset(channel_->easy.get());
  pool_->Release(std::move(channel_));
}

std::optional<Error> CurlTransfer::AwaitHead() {
  Pump([this] { return head_done_; });
  if (head_done_) return std::nullopt;
  if (error_) return error_;
  return MakeError(ErrorKind::kTransfer, "the answer ended before its head");
}

std::optional<Error> CurlTransfer::ReadToEnd() {
  Pump([] { return false; });
  if (error_) return error_;
  if (!head_done_) return MakeError(ErrorKind::kTransfer, "the answer ended before its head");
  return std::nullopt;
}

Result<size_t, Error> CurlTransfer::Read(std::span<char> buf) {
  // An ended context stops the reader at once, even with bytes still held: the caller has
  // no use for them any more.
  if (!error_ && ctx_.Done()) FailFromContext();
  if (error_ &&
      (error_->kind == ErrorKind::kCancelled || error_->kind == ErrorKind::kDeadlineExceeded))
    return *error_;
  while (Unread() == 0 && !finished_) {
    // A transfer held by the limit is resumed by Pump once the budget has room.
    if (paused_ && !held_) Resume();
    if (Unread() == 0) Pump([this] { return Unread() > 0; });
  }
  if (Unread() > 0) {
    size_t n = std::min(buf.size(), Unread());
    std::memcpy(buf.data(), pending_.data() + pending_offset_, n);
    pending_offset_ += n;
    if (Unread() == 0) {
      pending_.clear();
      pending_offset_ = 0;
    }
    return n;
  }
  if (error_) return *error_;
  return size_t{0};
}

std::string CurlTransfer::TakeBody() {
  std::string body = pending_.substr(pending_offset_);
  pending_.clear();
  pending_offset_ = 0;
  return body;
}

void CurlTransfer::Pump(const std::function<bool()>& done) {
  CURLM* multi = channel_->multi.get();
  while (!finished_) {
    // A cancelled transfer ends here, even while it waits for the limit's budget.
    if (ctx_.Done()) return FailFromContext();
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      error_ = MakeError(ErrorKind::kInternal, curl_multi_strerror(mc));
      finished_ = true;
      return;
    }
    CollectFinished();
    if (finished_ || done()) return;
    int wait_ms = kMaxWaitMs;
    if (held_) {
      const int held_ms = LimitWaitMs();
      // Room again: libcurl hands the held bytes over from inside the resume (which asks the
      // budget again), and the next round takes what follows them.
      if (held_ms == 0) {
        Resume();
        continue;
      }
      wait_ms = std::min(wait_ms, held_ms);
    }
    if (std::optional<Context::Clock::time_point> deadline = ctx_.Deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Context::Clock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, wait_ms));
    }
    mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      error_ = MakeError(ErrorKind::kInternal, curl_multi_strerror(mc));
      finished_ = true;
      return;
    }
  }
}

void CurlTransfer::CollectFinished() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(channel_->multi.get(), &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    finished_ = true;
    if (msg->data.result != CURLE_OK) FailFromCurl(msg->data.result);
  }
}

void CurlTransfer::FailFromContext() {
  bool cancelled = ctx_.StopToken().stop_requested();
  error_ = MakeError(cancelled ? ErrorKind::kCancelled : ErrorKind::kDeadlineExceeded,
                     cancelled ? "context canceled" : "context deadline exceeded");
  finished_ = true;
}

void CurlTransfer::FailFromCurl(CURLcode code) {
  if (too_large_) {
    error_ = MakeError(ErrorKind::kTooLarge,
                       fmt::format("answer larger than {} bytes", pool_->max_answer()));
    return;
  }
  std::string reason = curl_error_[0] ? curl_error_ : curl_easy_strerror(code);
  error_ = MakeError(KindOf(code), reason);
}

bool CurlTransfer::PastLimit(size_t more) {
  if (mode_ != BodyMode::kWhole) return false;
  const size_t limit = pool_->max_answer();
  std::optional<int64_t> announced = head_.ContentLength();
  if (more > limit - std::min(limit, pending_.size()) ||
      (announced && static_cast<uint64_t>(*announced) > limit))
    too_large_ = true;
  return too_large_;
}

Error CurlTransfer::MakeError(ErrorKind kind, const std::string& reason) const {
  std::string text = fmt::format("{} {}: {}", method_name_, address_.redacted, reason);
  return Error{kind, head_done_ ? Phase::kBody : Phase::kRequest, Redact(text, secrets_)};
}

void CurlTransfer::Resume() {
  paused_ = false;
  held_ = false;
  // libcurl may hand over the data it held back from inside this call.
  CURLcode rc = curl_easy_pause(channel_->easy.get(), CURLPAUSE_CONT);
  if (rc != CURLE_OK && !error_) {
    FailFromCurl(rc);
    finished_ = true;
  }
}

bool CurlTransfer::HeldByLimit(size_t bytes) {
  BandwidthLimit* limit = pool_->limit();
  if (mode_ != BodyMode::kStream || !limit) return false;
  if (limit->Take(bytes) == BandwidthLimit::Clock::duration::zero()) return false;
  // Paused rather than put to sleep: libcurl keeps the bytes for the resume, does not judge a
  // paused transfer by the stall rule, and the wait below still wakes on a cancellation.
  paused_ = true;
  held_ = true;
  return true;
}

int CurlTransfer::LimitWaitMs() const {
  const BandwidthLimit::Clock::duration left = pool_->limit()->Wait();
  return static_cast<int>(
      std::min<int64_t>(kMaxWaitMs, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

size_t CurlTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  // Returning less than was handed over makes libcurl abort the transfer.
  if (t->PastLimit(size * count)) return 0;
  if (t->mode_ == BodyMode::kStream && t->Unread() >= kStreamHoldBack) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->HeldByLimit(size * count)) return CURL_WRITEFUNC_PAUSE;
  t->pending_.append(data, size * count);
  return size * count;
}

size_t CurlTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  size_t length = size * count;
  // Trailers of a chunked body also come here; the head is already complete then.
  if (t->head_done_) return length;
  std::string_view line = Trim(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    t->head_.headers.clear();  // a new head, after an interim "100 Continue"
  } else if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(t->channel_->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      t->head_.status = static_cast<int>(status);
      t->head_done_ = true;
      // An announced length past the limit is refused before any of the body comes.
      if (t->PastLimit(0)) return 0;
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->head_.headers.push_back(
        {std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return length;
}

}  // namespace zorn::http
