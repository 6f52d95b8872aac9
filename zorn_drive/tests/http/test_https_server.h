// A real HTTPS server on 127.0.0.1 with a free port, for the client's tests. Each test
// adds the routes it needs before Start().
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "test_pki.h"

namespace zorn::http::testing {

class TestHttpsServer {
 public:
  explicit TestHttpsServer(const KeyPair& cert);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  httplib::SSLServer& routes() { return server_; }
  // Binds a free port and serves on a thread; false when the server could not start.
  bool Start();
  int port() const { return port_; }
  // "https://localhost:PORT" followed by `path`.
  std::string Url(const std::string& path) const;

  // Waits up to `d`, or less when the server is stopping; handlers use it to stall
  // without holding the server's shutdown. True when the server is stopping.
  bool Stall(std::chrono::milliseconds d);
  bool stopping() const;

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace zorn::http::testing
