// An in-process stand-in for the service behind http::Network. A test lays out answers in a
// route table and holds any of them at a gate, so that an interleaving of tasks happens the
// same way on every run, without sleeps or throttled links. The wire itself (TLS, dropped
// connections, a real HTTP parser) is the emulator's subject, not this one's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"

namespace zorn::testing {

// A barrier the test opens. Tasks that reach it wait until it is released (or their
// context ends); the test can wait until a given number of them has arrived.
class Gate {
 public:
  // Waits until the gate is released; false when `ctx` ended first.
  bool Pass(const Context& ctx);
  // Lets every waiting and every later task through.
  void Release();
  // Waits until `n` tasks in all have reached the gate; false after `ms`.
  bool WaitArrived(size_t n = 1, int ms = 10000);
  size_t Arrived() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  size_t arrived_ = 0;     // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

// One answer of the route table.
struct Route {
  int status = 200;
  std::string body;
  std::vector<http::Header> headers;
  bool contentLength = true;           // a "Content-Length" header with the body's size
  std::chrono::milliseconds delay{0};  // before the head is sent
  // The body breaks (a transfer failure) after this many bytes.
  std::optional<size_t> cutAfter;
  // Holds the head until released.
  std::shared_ptr<Gate> headGate;
  // Holds the body once `bodyGateAt` bytes were handed out, until released.
  std::shared_ptr<Gate> bodyGate;
  size_t bodyGateAt = 0;
  // Answers a request for "bytes=A-B" or "bytes=A-" of the body with 206 and those bytes
  // (the gate and the cut stay at their places in the whole body); without it a ranged
  // request gets the whole body, as from a host that ignores ranges.
  bool servesRanges = false;
  // Holds the head of every ranged answer until released.
  std::shared_ptr<Gate> rangeGate;
};

class FakeNetwork : public http::Network {
 public:
  FakeNetwork();
  ~FakeNetwork() override;

  // Answers requests whose path and query start with `target` (and go on with "?", "&" or
  // nothing); the host is not looked at. A later route for the same target replaces the
  // earlier one; a request that no route answers gets a 404.
  void SetRoute(const std::string& target, Route route);
  // How many requests reached `target` (matched as above).
  size_t Requests(const std::string& target) const;
  // Every request address in the order they came.
  std::vector<std::string> RequestLog() const;
  // The Range of every request to `target` in the order they came ("" for none).
  std::vector<std::string> RangesAsked(const std::string& target) const;
  // The body bytes handed out for requests to `target`.
  size_t BytesServed(const std::string& target) const;

  http::Client& Api() override;
  Result<std::unique_ptr<http::Client>> NewDownloadClient() override;

  // Used by the clients.
  Result<std::unique_ptr<http::BodyReader>, http::Error> Open(const Context& ctx,
                                                              const http::Request& req);

 private:
  class FakeClient;
  std::optional<Route> Lookup(const std::string& url, const std::string& range,
                              std::shared_ptr<std::atomic<size_t>>* served);

  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;  // guarded by mu_
  std::vector<std::string> requests_;    // guarded by mu_: path and query of each request
  std::vector<std::string> ranges_;      // guarded by mu_: the Range of each request
  // Guarded by mu_: the body bytes handed out per request, shared with its body.
  std::vector<std::shared_ptr<std::atomic<size_t>>> served_;
  std::unique_ptr<http::Client> api_;
};

// The path and query of an absolute address ("https://host/x?y" gives "/x?y").
std::string TargetOf(const std::string& url);

}  // namespace zorn::testing
