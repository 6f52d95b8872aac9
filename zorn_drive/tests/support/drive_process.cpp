/*
 * Runs the real zorn_drive binary as a child process whose standard input, output and error are
 * pipes owned by the test. The `env` map, filled with defaults by the constructor, becomes the
 * child's entire environment, so it must be adjusted before Start. Start must come before Write,
 * ReadLine and Wait: ReadLine splits buffered output into lines with a timeout, Wait reaps the
 * child and collects its error output, and Log reads the drive's own log file from its cache
 * folder. The destructor prints both logs when the test has failed, kills and reaps a child not
 * yet waited for, and detaches any mount left behind.
 */
#include "drive_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zorn::testing {
namespace {

// Reads until read returns 0 (end of file) or -1, which on a non-blocking pipe means nothing is
// left for now.
void Drain(int fd, std::string& buf) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

DriveProcess::DriveProcess() {
  // A program that ends while the test still writes to it must not end the test too.
  ::signal(SIGPIPE, SIG_IGN);
  env["HOME"] = home_.path();
  env["XDG_CACHE_HOME"] = home_.path() + "/.cache";
  env["ZORN_DRIVE_MOUNT"] = mountPoint();
  env["ZORN_API_HOST"] = "https://127.0.0.1:9";
  env["ZORN_SITE_DOMAIN"] = "zornet.localhost:9";
  env["ZORN_SITE_ADDRESS"] = "zornet.test";
  // The child only sees these system folders, since its environment is exactly `env`.
  env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  ::mkdir((home_.path() + "/.cache").c_str(), 0755);
}

DriveProcess::~DriveProcess() {
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "---- drive.log ----\n%s---- stderr ----\n%s\n", Log().c_str(),
                 Stderr().c_str());
  }
  // A child already reaped by Wait is not signalled again.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A program killed here cannot remove its mount; leave none behind for the next test.
  if (IsMounted()) ::umount2(mountPoint().c_str(), MNT_DETACH);
}

void DriveProcess::Start(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the test's ends out of the child; dup2 makes copies without that flag, so only
  // 0, 1 and 2 survive the exec.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe");
  std::vector<std::string> argv_s = {ZORN_DRIVE_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // All strings are built before fork, so the child only takes pointers into them.
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    // _exit leaves without atexit handlers or stdio flushing, so a failed exec does not run the
    // test process's shutdown inside the child; 127 marks that failure.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends were closed above, so once the program exits a read here meets end of file.
  in_.reset(in[1]);
  out_.reset(out[0]);
  err_.reset(err[0]);
  ::fcntl(out_.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);
}

void DriveProcess::Write(const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // The loop resumes after a partial write; an error such as a closed pipe ends it without a
    // report.
    ssize_t n = ::write(in_.get(), data.data() + off, data.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void DriveProcess::CloseStdin() {
  // Closing the only write end gives the program end of file on its standard input.
  in_.reset();
}

void DriveProcess::CloseStdout() {
  out_.reset();
}

// A line already in outBuf_ is returned without polling; otherwise it polls for what is left of
// the timeout and drains everything that arrived.
std::optional<std::string> DriveProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_.get(), POLLIN, 0};
    // A poll that times out loops back, and the deadline check then returns nothing.
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      size_t before = outBuf_.size();
      Drain(out_.get(), outBuf_);
      // Hang-up with no new bytes means the program closed its output, so no line can come.
      if (outBuf_.size() == before && (p.revents & POLLHUP)) return std::nullopt;
    }
  }
}

std::optional<int> DriveProcess::Wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Error output is drained once the child is reaped, so Stderr afterwards returns everything
      // it wrote.
      Drain(err_.get(), errBuf_);
      // A death by signal maps to 128 plus the signal, so SIGKILL gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string DriveProcess::Stderr() {
  Drain(err_.get(), errBuf_);
  return errBuf_;
}

bool DriveProcess::WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (Log().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool DriveProcess::IsMounted() const {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  // Spaces on both sides match the mount point field whole, so "/drive" does not match "/drive2".
  const std::string needle = " " + mountPoint() + " ";
  while (std::getline(mounts, line))
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

bool DriveProcess::WaitForMount(std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    if (IsMounted()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace zorn::testing
