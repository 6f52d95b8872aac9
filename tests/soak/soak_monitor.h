// Watches the service during the soak: samples of its memory and open files, and a
// watchdog that calls a stall a deadlock and takes the stacks of every thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorn::soak {

struct Sample {
  double atSeconds = 0;
  int64_t rssKiB = -1;
  int64_t openFiles = -1;
  int64_t threads = -1;
};

// Resident memory, threads (/proc/PID/status) and open files (/proc/PID/fd) of a process.
Sample TakeSample(pid_t pid);

// The stacks of every thread of `pid` by gdb, or a line saying why there are none.
std::string StackDump(pid_t pid);

// Whether a series grew after the warm-up: the largest value of the last third of the
// samples against the largest of the first third, with an allowance of `slack` plus
// `ratio` of the earlier value.
struct Growth {
  int64_t early = 0;
  int64_t late = 0;
  bool grew = false;
};
Growth GrowthOf(const std::vector<int64_t>& values, int64_t slack, double ratio);

class Monitor {
 public:
  // Samples `pid` every `period`; calls the watchdog stalled when `progress` has not moved
  // for `stallLimit`, then dumps the stacks and calls `onStall`.
  Monitor(pid_t pid, const std::atomic<int64_t>& progress, std::chrono::milliseconds period,
          std::chrono::seconds stallLimit, std::function<void()> onStall);
  ~Monitor();
  void Stop();

  bool stalled() const { return stalled_; }
  std::string stacks() const;
  std::vector<Sample> samples() const;

 private:
  void Run();

  pid_t pid_;
  const std::atomic<int64_t>& progress_;
  std::chrono::milliseconds period_;
  std::chrono::seconds stallLimit_;
  std::function<void()> onStall_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stalled_{false};
  mutable std::mutex mu_;
  std::vector<Sample> samples_;
  std::string stacks_;
  std::thread thread_;
};

}  // namespace zorn::soak
