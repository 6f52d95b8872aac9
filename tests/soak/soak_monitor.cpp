/*
 * Samples a process's resident memory, thread count and open files from /proc, and runs a watchdog
 * thread that takes every thread's stack through gdb once a shared progress counter stops moving.
 * The Monitor starts its thread in the constructor; Run wakes every 100 ms, appends a Sample when
 * one is due, and on a stall stores the stacks, sets stalled_, calls onStall and ends. GrowthOf
 * judges a sampled series afterwards.
 */
#include "soak_monitor.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zorn::soak {
namespace {

int64_t StatusField(const std::string& text, const std::string& key) {
  size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  // The offset skips the leading newline and the colon; atoll skips the whitespace after it and
  // stops at the unit, so "VmRSS:\t  1234 kB" gives 1234. A missing key gives -1.
  return std::atoll(text.c_str() + at + key.size() + 2);
}

int64_t CountEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  int64_t n = 0;
  while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

bool HaveGdb() {
  for (const char* dir : {"/usr/bin/gdb", "/usr/local/bin/gdb", "/bin/gdb"})
    if (::access(dir, X_OK) == 0) return true;
  return false;
}

}  // namespace

Sample TakeSample(pid_t pid) {
  Sample s;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/status");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without this newline, a key on the very first line of the file could not be found.
  text.insert(0, "\n");
  s.rssKiB = StatusField(text, "VmRSS");
  s.threads = StatusField(text, "Threads");
  s.openFiles = CountEntries(proc + "/fd");
  return s;
}

std::string StackDump(pid_t pid) {
  if (!HaveGdb()) return "no stacks: gdb is not installed\n";
  const std::string command = "gdb -p " + std::to_string(pid) +
                              " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt'"
                              " 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out.empty() ? "no stacks: gdb gave no output\n" : out;
}

Growth GrowthOf(const std::vector<int64_t>& values, int64_t slack, double ratio) {
  Growth g;
  if (values.size() < 3) return g;
  // Example: nine values give third = 3, so early is the largest of values 0 to 2 and late the
  // largest of values 6 to 8; with slack 16 and ratio 0, early 40 and late 57 count as growth,
  // since 57 > 56.
  const size_t third = values.size() / 3;
  g.early = *std::max_element(values.begin(), values.begin() + third);
  g.late = *std::max_element(values.end() - third, values.end());
  g.grew = g.late > g.early + slack + static_cast<int64_t>(ratio * g.early);
  return g;
}

Monitor::Monitor(pid_t pid, const std::atomic<int64_t>& progress, std::chrono::milliseconds period,
                 std::chrono::seconds stallLimit, std::function<void()> onStall)
    : pid_(pid),
      progress_(progress),
      period_(period),
      stallLimit_(stallLimit),
      onStall_(std::move(onStall)),
      thread_([this] { Run(); }) {}

Monitor::~Monitor() {
  Stop();
}

void Monitor::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string Monitor::stacks() const {
  std::lock_guard lock(mu_);
  return stacks_;
}

std::vector<Sample> Monitor::samples() const {
  std::lock_guard lock(mu_);
  return samples_;
}

void Monitor::Run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastMove = start;
  auto nextSample = start;
  int64_t lastProgress = progress_.load();
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = Clock::now();
    if (now >= nextSample) {
      Sample s = TakeSample(pid_);
      s.atSeconds = std::chrono::duration<double>(now - start).count();
      std::lock_guard lock(mu_);
      samples_.push_back(s);
      // The next sample time moves forward from the schedule, not from now, so a late loop takes
      // one sample on each wake until it has caught up.
      nextSample += period_;
    }
    const int64_t p = progress_.load();
    if (p != lastProgress) {
      lastProgress = p;
      lastMove = now;
    } else if (now - lastMove > stallLimit_) {
      // gdb runs outside the lock, and stacks_ is stored before stalled_ is set, so a caller that
      // sees stalled() finds the stacks.
      std::string dump = StackDump(pid_);
      {
        std::lock_guard lock(mu_);
        stacks_ = std::move(dump);
      }
      stalled_ = true;
      onStall_();
      return;
    }
  }
}

}  // namespace zorn::soak
