/*
 * Serves as an HTTP CONNECT proxy on a free loopback port, for tests to route traffic through. An
 * acceptor thread takes connections, and each connection gets its own thread that reads the
 * request head, opens a tunnel to a loopback port and relays bytes until a side closes. Shared
 * state under mu_ holds the open socket list, the tunnel threads and per-target connect counts.
 * The destructor stops the acceptor through a wake pipe and shuts down every open socket so
 * blocked tunnel threads return before they are joined.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zorn::testing {
namespace {

// Reads the request head (up to the empty line); empty on failure.
std::string ReadHead(int fd) {
  // Reads one byte at a time so nothing after the empty line, such as the start of a TLS
  // handshake, is taken out of the socket before the relay.
  std::string head;
  char c;
  // A head longer than 8192 bytes, or a close before the empty line, gives an empty result.
  while (head.size() < 8192 && ::read(fd, &c, 1) == 1) {
    head.push_back(c);
    if (head.ends_with("\r\n\r\n")) return head;
  }
  return {};
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the loop covers
    // partial sends.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A TCP connection to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies both ways until either side closes.
void Relay(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    // Blocks without a timeout; it ends only when a socket closes, errs, or is shut down by the
    // destructor.
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error are read too, so the read returns 0 or -1 and the relay ends instead of
      // spinning.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of data on either side ends both directions; half-closes are not passed on.
      if (n <= 0 || !WriteAll(fds[1 - i].fd, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  // Without the pipe no socket is made and no acceptor thread starts.
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 from the zeroed address lets the kernel choose a free port, which getsockname reads
  // back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  // Started last, once listen_fd_ and port_ are set.
  acceptor_ = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy() {
  // The flag is set before the pipe write, so the woken acceptor sees it and returns.
  stopping_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(mu_);
    // Shutdown, not close, unblocks Relay and ReadHead with end of data while Serve still owns and
    // closes the descriptors.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Threads are joined outside the lock, since each Serve takes mu_ at its end; the acceptor is
    // already joined, so no thread is added meanwhile.
    tunnels.swap(tunnels_);
  }
  for (std::thread& t : tunnels) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Sums the per-target counts, so only connects that reached an upstream are counted.
int ConnectProxy::connects() const {
  std::lock_guard lock(mu_);
  int total = 0;
  for (const auto& [host, count] : by_host_) total += count;
  return total;
}

std::map<std::string, int> ConnectProxy::connectsByHost() const {
  std::lock_guard lock(mu_);
  return by_host_;
}

void ConnectProxy::Accept() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The wake pipe is readable only after the destructor writes to it.
    if (::poll(fds, 2, -1) < 0 || stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop keeps listening.
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    open_fds_.push_back(client);
    // Every tunnel thread stays in tunnels_ and is joined only in the destructor.
    tunnels_.emplace_back([this, client] { Serve(client); });
  }
}

void ConnectProxy::Serve(int client) {
  const std::string head = ReadHead(client);
  // "CONNECT host:port HTTP/1.1"
  std::string_view line(head);
  line = line.substr(0, line.find("\r\n"));
  int upstream = -1;
  if (line.starts_with("CONNECT ")) {
    // E.g. "CONNECT n3.zornet.localhost:8443 HTTP/1.1" gives target "n3.zornet.localhost:8443";
    // without a space after it the rest of the line is taken.
    std::string_view target = line.substr(8, line.find(' ', 8) - 8);
    const size_t colon = target.rfind(':');
    const std::string host(target.substr(0, colon));
    // Without a colon the whole target is the host and the port is 0.
    const int port = colon == std::string_view::npos
                         ? 0
                         : std::atoi(std::string(target.substr(colon + 1)).c_str());
    // Only the loopback names the tests use; anything else is refused.
    if (host == "localhost" || host.ends_with(".localhost") || host == "127.0.0.1")
      upstream = ConnectLoopback(send_to_ != 0 ? send_to_.load() : port);
    if (upstream >= 0) {
      std::lock_guard lock(mu_);
      // Counted by the full target, host and port as the client sent them, even when send_to_
      // redirected the connection.
      ++by_host_[std::string(target)];
      open_fds_.push_back(upstream);
    }
  }
  // Anything other than CONNECT, a refused host or a failed connect is answered with 502.
  if (upstream < 0) {
    static constexpr std::string_view kRefused = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    WriteAll(client, kRefused.data(), kRefused.size());
  } else {
    static constexpr std::string_view kOk = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (WriteAll(client, kOk.data(), kOk.size())) Relay(client, upstream);
  }
  // Each descriptor leaves open_fds_ under the lock before it is closed, so the destructor never
  // shuts down a number the system may already have reused.
  std::lock_guard lock(mu_);
  for (int fd : {client, upstream}) {
    if (fd < 0) continue;
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  }
}

}  // namespace zorn::testing
