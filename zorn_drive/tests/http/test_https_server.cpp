#include "test_https_server.h"

namespace zorn::http::testing {

TestHttpsServer::TestHttpsServer(const KeyPair& cert)
    : server_(cert.cert_file.c_str(), cert.key_file.c_str()) {
  // Kept-alive connections hold a worker each; leave room for the concurrency tests.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_keep_alive_max_count(1000);
}

TestHttpsServer::~TestHttpsServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

bool TestHttpsServer::Start() {
  if (!server_.is_valid()) return false;
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so the destructor could wait forever
  // for a server that started late.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

std::string TestHttpsServer::Url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

bool TestHttpsServer::Stall(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

bool TestHttpsServer::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

}  // namespace zorn::http::testing
