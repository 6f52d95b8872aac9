/*
 * Each request from a FakeClient, whether whole through Do or streamed through Open, reaches
 * FakeNetwork::Open. Open first records it through Lookup, under the mutex, and picks the route
 * with the longest matching key. It then applies the route's delay, head gate, range slicing and
 * headers, and hands the route to a FakeBody that streams it under the body gate and the cut. Each
 * request gets an atomic byte counter that its body and the network's log share, so BytesServed
 * reads live totals. Gates are the only blocking points, and each wait ends early when the
 * caller's context stops.
 */
#include "fake_network.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zorn::testing {
namespace {

// Prefix match that must end at a boundary: key "/download/1" matches "/download/1" and
// "/download/1?x", but the '2' after it in "/download/12" rejects that target.
bool Matches(const std::string& target, const std::string& key) {
  if (target.compare(0, key.size(), key) != 0) return false;
  return target.size() == key.size() || target[key.size()] == '?' || target[key.size()] == '&';
}

http::Error Failure(http::ErrorKind kind, http::Phase phase, const std::string& what) {
  return http::Error{kind, phase, "GET fake: " + what};
}

// Hands out the route's body with its cut-off and its gate.
class FakeBody : public http::BodyReader {
 public:
  FakeBody(Context ctx, http::ResponseHead head, Route route)
      : ctx_(std::move(ctx)), head_(std::move(head)), route_(std::move(route)) {}
  // The body is bytes [from, from + body size) of a whole one of `whole` bytes: the gate and
  // the cut keep their places in the whole body.
  void StartAt(size_t from) {
    // Moves the gate and the cut into the slice's offsets. With the gate at 8192, a range from
    // 8000 puts it at 192; a range from 9000 starts past it, so the gate is dropped and never
    // blocks.
    if (route_.bodyGate && route_.bodyGateAt >= from) {
      route_.bodyGateAt -= from;
    } else {
      route_.bodyGate.reset();
    }
    if (route_.cutAfter) {
      if (*route_.cutAfter >= from)
        *route_.cutAfter -= from;
      else
        route_.cutAfter.reset();
    }
  }

  const http::ResponseHead& Head() const override { return head_; }

  Result<size_t, http::Error> Read(std::span<char> buf) override {
    if (ctx_.Done()) return Failure(http::ErrorKind::kCancelled, http::Phase::kBody, "cancelled");
    // Blocks once, the first time the read position reaches the gate; passedGate_ keeps later
    // reads from waiting again.
    if (route_.bodyGate && pos_ >= route_.bodyGateAt && !passedGate_) {
      if (!route_.bodyGate->Pass(ctx_))
        return Failure(http::ErrorKind::kCancelled, http::Phase::kBody, "cancelled");
      passedGate_ = true;
    }
    // Until the gate is passed, reads stop short at it, so a reader sees exactly bodyGateAt bytes
    // before blocking.
    size_t end = route_.body.size();
    if (route_.cutAfter) end = std::min(end, *route_.cutAfter);
    if (route_.bodyGate && !passedGate_) end = std::min(end, route_.bodyGateAt);
    if (pos_ >= end) {
      // A cut only fails when it falls inside the body; a cut at or past the body's size ends it
      // cleanly with 0.
      if (route_.cutAfter && pos_ >= *route_.cutAfter && pos_ < route_.body.size())
        return Failure(http::ErrorKind::kTransfer, http::Phase::kBody, "connection cut");
      return size_t{0};
    }
    const size_t n = std::min(buf.size(), end - pos_);
    std::memcpy(buf.data(), route_.body.data() + pos_, n);
    pos_ += n;
    if (served_) *served_ += n;
    return n;
  }

  // Counts the bytes handed out, for FakeNetwork::BytesServed.
  std::shared_ptr<std::atomic<size_t>> served_;

 private:
  Context ctx_;
  http::ResponseHead head_;
  Route route_;
  size_t pos_ = 0;
  bool passedGate_ = false;
};

// The bytes [first, last] that "bytes=A-B" or "bytes=A-" asks of a body of `size` bytes;
// nothing for another form or a range outside the body.
std::optional<std::pair<size_t, size_t>> ParseRange(const std::string& range, size_t size) {
  unsigned long long first = 0, last = 0;
  char tail = 0;
  // The trailing %c turns junk after the range into a third or second conversion, so "bytes=5-9x"
  // fits neither form and is refused.
  if (std::sscanf(range.c_str(), "bytes=%llu-%llu%c", &first, &last, &tail) == 2) {
  } else if (std::sscanf(range.c_str(), "bytes=%llu-%c", &first, &tail) == 1) {
    last = size - 1;
  } else {
    return std::nullopt;
  }
  // Refuses empty bodies and starts past the end; a last byte past the end is clipped. With size
  // 100, "bytes=90-200" gives (90, 99) and "bytes=100-" gives nothing.
  if (size == 0 || first > last || first >= size) return std::nullopt;
  return std::make_pair(static_cast<size_t>(first),
                        static_cast<size_t>(std::min<unsigned long long>(last, size - 1)));
}

}  // namespace

// Counting and notifying first lets WaitArrived see a task that is about to block. The result is
// false only when the stop token fires before Release.
bool Gate::Pass(const Context& ctx) {
  std::unique_lock lock(mu_);
  ++arrived_;
  cv_.notify_all();
  auto token = ctx.StopToken();
  cv_.wait(lock, token, [&] { return released_; });
  return released_;
}

// Release is never undone, so every later Pass returns at once.
void Gate::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

bool Gate::WaitArrived(size_t n, int ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return arrived_ >= n; });
}

size_t Gate::Arrived() const {
  std::lock_guard lock(mu_);
  return arrived_;
}

// An address with nothing after the host gives "/", as does a bare host with no scheme.
std::string TargetOf(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t slash = url.find('/', start);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

class FakeNetwork::FakeClient : public http::Client {
 public:
  explicit FakeClient(FakeNetwork& net) : net_(net) {}

  // Gathers the whole body in 8192-byte reads; any read error returns only the error, dropping
  // what was read.
  Result<http::Response, http::Error> Do(const Context& ctx, const http::Request& req) override {
    auto opened = net_.Open(ctx, req);
    if (!opened.ok()) return opened.error();
    http::Response answer;
    static_cast<http::ResponseHead&>(answer) = opened.value()->Head();
    char buf[8192];
    for (;;) {
      auto got = opened.value()->Read(buf);
      if (!got.ok()) return got.error();
      if (got.value() == 0) return answer;
      answer.body.append(buf, got.value());
    }
  }

  Result<std::unique_ptr<http::BodyReader>, http::Error> Open(const Context& ctx,
                                                              const http::Request& req) override {
    return net_.Open(ctx, req);
  }

 private:
  FakeNetwork& net_;
};

// Clients keep a reference to this network, so it must outlive every client it hands out.
FakeNetwork::FakeNetwork() : api_(std::make_unique<FakeClient>(*this)) {}
FakeNetwork::~FakeNetwork() = default;

void FakeNetwork::SetRoute(const std::string& target, Route route) {
  std::lock_guard lock(mu_);
  routes_[target] = std::move(route);
}

size_t FakeNetwork::Requests(const std::string& target) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const auto& r) { return Matches(r, target); }));
}

std::vector<std::string> FakeNetwork::RangesAsked(const std::string& target) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (size_t i = 0; i < requests_.size(); ++i)
    if (Matches(requests_[i], target)) out.push_back(ranges_[i]);
  return out;
}

// Counters are atomics that bodies still being read keep raising, so the total can grow between
// calls.
size_t FakeNetwork::BytesServed(const std::string& target) const {
  std::lock_guard lock(mu_);
  size_t total = 0;
  for (size_t i = 0; i < requests_.size(); ++i)
    if (Matches(requests_[i], target)) total += *served_[i];
  return total;
}

std::vector<std::string> FakeNetwork::RequestLog() const {
  std::lock_guard lock(mu_);
  return requests_;
}

http::Client& FakeNetwork::Api() {
  return *api_;
}

Result<std::unique_ptr<http::Client>> FakeNetwork::NewDownloadClient() {
  return std::unique_ptr<http::Client>(std::make_unique<FakeClient>(*this));
}

// Every request is logged before matching, including ones that get a 404, and the three vectors
// grow together so one index names one request everywhere.
std::optional<Route> FakeNetwork::Lookup(const std::string& url, const std::string& range,
                                         std::shared_ptr<std::atomic<size_t>>* served) {
  const std::string target = TargetOf(url);
  std::lock_guard lock(mu_);
  requests_.push_back(target);
  ranges_.push_back(range);
  served_.push_back(std::make_shared<std::atomic<size_t>>(0));
  *served = served_.back();
  // The longest matching key wins, so "/download/1" and "/download/12" do not collide.
  const Route* best = nullptr;
  size_t bestLen = 0;
  for (const auto& [key, route] : routes_) {
    if (Matches(target, key) && key.size() >= bestLen) {
      best = &route;
      bestLen = key.size();
    }
  }
  if (!best) return std::nullopt;
  // Returns a copy, so Open can slice the body without changing the table.
  return *best;
}

Result<std::unique_ptr<http::BodyReader>, http::Error> FakeNetwork::Open(const Context& ctx,
                                                                         const http::Request& req) {
  std::string range;
  for (const auto& h : req.headers)
    if (h.name == "Range") range = h.value;
  std::shared_ptr<std::atomic<size_t>> served;
  std::optional<Route> route = Lookup(req.url, range, &served);
  if (!route) {
    route.emplace();
    route->status = 404;
    route->body = "not found";
  }
  // A true result from SleepFor ends the request as cancelled before any head is built.
  if (route->delay.count() > 0 && ctx.SleepFor(route->delay))
    return Failure(http::ErrorKind::kCancelled, http::Phase::kRequest, "cancelled");
  if (route->headGate && !route->headGate->Pass(ctx))
    return Failure(http::ErrorKind::kCancelled, http::Phase::kRequest, "cancelled");
  std::optional<std::pair<size_t, size_t>> bytes;
  // Only a 200 route that serves ranges answers a range; otherwise the whole body goes out with
  // the route's own status.
  if (route->servesRanges && route->status == 200) bytes = ParseRange(range, route->body.size());
  if (bytes && route->rangeGate && !route->rangeGate->Pass(ctx))
    return Failure(http::ErrorKind::kCancelled, http::Phase::kRequest, "cancelled");
  http::ResponseHead head;
  head.status = route->status;
  head.headers = route->headers;
  const size_t whole = route->body.size();
  // With a 1000-byte body and "bytes=100-", the answer is 206 with "bytes 100-999/1000" and the
  // last 900 bytes.
  if (bytes) {
    head.status = 206;
    head.headers.push_back({"Content-Range", "bytes " + std::to_string(bytes->first) + "-" +
                                                 std::to_string(bytes->second) + "/" +
                                                 std::to_string(whole)});
    route->body = route->body.substr(bytes->first, bytes->second - bytes->first + 1);
  }
  // Measured after slicing, so a ranged answer reports the slice's length.
  if (route->contentLength)
    head.headers.push_back({"Content-Length", std::to_string(route->body.size())});
  auto body = std::make_unique<FakeBody>(ctx, std::move(head), std::move(*route));
  body->served_ = std::move(served);
  // Must follow the slicing, so gate and cut positions are taken from the whole body and moved
  // into the slice.
  if (bytes) body->StartAt(bytes->first);
  return std::unique_ptr<http::BodyReader>(std::move(body));
}

}  // namespace zorn::testing
