// Helpers of the tests of the drive's calls to the service: addresses where no service
// answers, a child process for the calls that end their process, and the emulator's view
// of what the drive sent.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drive_fixture.h"
#include "emulator_fixture.h"

namespace zorn::testing {

// A transport failure of a call: its name in the peer's fault rules and what the drive logs.
struct TransportCase {
  const char* name;
  const char* logged;
};

// Test names and failure messages show the case by its name.
inline void PrintTo(const TransportCase& c, std::ostream* os) {
  *os << c.name;
}

inline std::string LoopbackAddress(int port) {
  return "https://127.0.0.1:" + std::to_string(port);
}

// A TCP socket bound to a free loopback port; `listen` decides whether it accepts.
inline UniqueFd BindLoopback(int* port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot bind a loopback port");
  *port = ntohs(addr.sin_port);
  return fd;
}

// A port that refuses connections: bound (so nobody else takes it) but not listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(BindLoopback(&port_)) {}
  std::string Address() const { return LoopbackAddress(port_); }

 private:
  int port_ = 0;
  UniqueFd fd_;
};

// A server that accepts every connection and closes it at once, before any answer.
class ClosingServer {
 public:
  ClosingServer() : fd_(BindLoopback(&port_)) {
    if (::listen(fd_.get(), 16) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this] {
      while (!stop_) {
        int conn = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) ::close(conn);
      }
    });
  }
  ~ClosingServer() {
    stop_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);  // wakes the accept
    thread_.join();
  }
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;
  std::string Address() const { return LoopbackAddress(port_); }

 private:
  int port_ = 0;
  UniqueFd fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The requests the emulator received outside its test-control API, oldest first.
inline std::vector<json::Json> ServiceRequests(Emulator& emu) {
  std::vector<json::Json> out;
  for (auto& r : emu.Requests())
    if (r.value("path", "").rfind("/_control", 0) != 0) out.push_back(r);
  return out;
}

// The uid the emulator's data set gives the user of `token` (0 when there is none).
inline int64_t UidOfToken(Emulator& emu, const std::string& token) {
  json::Json data = emu.Get("/_control/data");
  for (const auto& user : data["users"])
    if (user.value("token", "") == token) return user.value("uid", int64_t{0});
  return 0;
}

}  // namespace zorn::testing
