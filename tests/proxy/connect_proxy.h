// A small HTTP CONNECT proxy on loopback for the tests of both programs: it relays each
// tunnel byte for byte and counts the tunnels it opened, by the host they asked for, so a
// test proves that its traffic went through it (or did not).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorn::testing {

class ConnectProxy {
 public:
  // Listens on 127.0.0.1 at a free port; relays until destroyed. Names under "localhost"
  // (the emulator's hosts) are reached on loopback, as libcurl resolves them.
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the form the proxy variables take.
  std::string url() const;

  // From now on every tunnel goes to 127.0.0.1:port whatever it asked for, as a proxy that
  // means harm (or a misdirected one) would do; 0: each to what it asked for.
  void SendTunnelsTo(int port) { send_to_ = port; }

  // The tunnels relayed so far, in all and by the "host:port" each asked for.
  int connects() const;
  std::map<std::string, int> connectsByHost() const;

 private:
  void Accept();
  void Serve(int client);

  int listen_fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written at destruction: ends the accept loop
  std::atomic<bool> stopping_{false};
  std::atomic<int> send_to_{0};
  mutable std::mutex mu_;
  std::map<std::string, int> by_host_;  // guarded by mu_
  std::vector<std::thread> tunnels_;    // guarded by mu_
  std::vector<int> open_fds_;           // guarded by mu_: shut down at destruction
  std::thread acceptor_;
};

}  // namespace zorn::testing
