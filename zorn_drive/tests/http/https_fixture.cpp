#include "https_fixture.h"

#include <chrono>

namespace zorn::http::testing {

using namespace std::chrono_literals;

void HttpsTest::SetUp() {
  ca_ = MakeCa(dir_, "test-ca");
  KeyPair cert = MakeServerCert(dir_, ca_, "server");
  ASSERT_FALSE(HasFatalFailure());
  server_ = std::make_unique<TestHttpsServer>(cert);
  AddRoutes();
  ASSERT_TRUE(server_->Start());
  Result<std::unique_ptr<CurlNetwork>> network =
      CurlNetwork::Create({.extra_ca_file = ca_.cert_file, .system_bundle = {}});
  ASSERT_TRUE(network.ok()) << network.status().ToString();
  network_ = std::move(network.value());
}

void HttpsTest::TearDown() {
  network_.reset();
  server_.reset();
}

std::vector<int> HttpsTest::JsonPorts() {
  std::lock_guard lock(mu_);
  return json_ports_;
}

std::vector<std::pair<std::string, std::string>> HttpsTest::Forms() {
  std::lock_guard lock(mu_);
  return forms_;
}

void HttpsTest::AddRoutes() {
  httplib::SSLServer& r = server_->routes();
  // The handlers hold the server itself, not the member: TearDown empties the member
  // before the server's destructor has stopped the handlers still running.
  TestHttpsServer* server = server_.get();
  r.Get("/json", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      json_ports_.push_back(req.remote_port);
    }
    ++json_hits_;
    res.set_content(R"({"uid":15,"format":"flac","q":")" + req.get_param_value("i") + "\"}",
                    "application/json");
  });
  r.Get("/status500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"uid":7,"format":"320"})", "application/json");
  });
  r.Get("/slow-head", [server](const httplib::Request&, httplib::Response& res) {
    server->Stall(10s);
    res.set_content("late", "text/plain");
  });
  r.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://localhost:1/elsewhere");
  });
  r.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kDropAnnounced, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= kDropSent) return false;  // closes the connection
                               std::string part(kDropSent - offset, 'd');
                               return sink.write(part.data(), part.size());
                             });
  });
  r.Get("/no-length", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 30000) {
        sink.done();
        return true;
      }
      std::string part(10000, static_cast<char>('a' + offset / 10000));
      return sink.write(part.data(), part.size());
    });
  });
  r.Get("/large", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kLargeBodySize, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string part(std::min<size_t>(length, 20000), '\0');
                               for (size_t i = 0; i < part.size(); ++i)
                                 part[i] = Pattern(offset + i);
                               return sink.write(part.data(), part.size());
                             });
  });
  r.Get("/endless", [server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [server](size_t, httplib::DataSink& sink) {
                                       if (server->stopping()) return false;
                                       std::string part(16384, 'e');
                                       return sink.write(part.data(), part.size());
                                     });
  });
  r.Get("/stall", [server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [server](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) {
                                         std::string part(kStallSent, 's');
                                         return sink.write(part.data(), part.size());
                                       }
                                       server->Stall(10s);
                                       sink.done();
                                       return true;
                                     });
  });
  r.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      forms_.emplace_back(req.body, req.get_header_value("Content-Type"));
    }
    res.set_content(R"({"status":"ok","listened":[1]})", "application/json");
  });
  r.Get("/host", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  r.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Cookie"), "text/plain");
  });
}

}  // namespace zorn::http::testing
