// A test fixture with a throwaway CA, an HTTPS server signed by it with the routes the
// client tests use, and a client that trusts the system store plus that CA.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/curl/http_client.h"
#include "test_https_server.h"
#include "test_pki.h"

namespace zorn::http::testing {

// A GET of `url` with the given headers and no body.
inline Request Get(std::string url, std::vector<Header> headers = {}) {
  return Request{Method::kGet, std::move(url), std::move(headers), ""};
}

// Size and content of the large body: byte i is Pattern(i).
constexpr size_t kLargeBodySize = 3 * 1024 * 1024 + 123;
inline char Pattern(size_t i) {
  return static_cast<char>((i * 31 + i / 4096) & 0xFF);
}

// Bytes /drop sends of the Content-Length it announces before closing the connection.
constexpr size_t kDropAnnounced = 100000;
constexpr size_t kDropSent = 1000;
// Bytes /stall sends before it stops sending.
constexpr size_t kStallSent = 5000;

inline const std::string kToken = "tok3nS3CRETvalue0123456789";

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Remote ports of the connections that requested /json, one entry per request.
  std::vector<int> JsonPorts();
  // The raw bodies and content types of the POSTs to /form, in arrival order.
  std::vector<std::pair<std::string, std::string>> Forms();

  TempDir dir_;
  KeyPair ca_;
  std::unique_ptr<TestHttpsServer> server_;
  std::unique_ptr<CurlNetwork> network_;
  std::atomic<int> json_hits_{0};

 private:
  void AddRoutes();

  std::mutex mu_;
  std::vector<int> json_ports_;                             // guarded by mu_
  std::vector<std::pair<std::string, std::string>> forms_;  // guarded by mu_
};

}  // namespace zorn::http::testing
