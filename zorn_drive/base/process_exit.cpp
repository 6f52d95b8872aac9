#include "base/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"

namespace zorn {
namespace {

std::mutex& ActionsMu() {
  static auto* mu = new std::mutex;  // never destroyed: used until _exit
  return *mu;
}

std::vector<std::function<void()>>& Actions() {
  static auto* actions = new std::vector<std::function<void()>>;  // guarded by ActionsMu()
  return *actions;
}

std::atomic<bool> ending{false};

}  // namespace

void AtTerminate(std::function<void()> action) {
  std::lock_guard lock(ActionsMu());
  Actions().push_back(std::move(action));
}

void terminate(int status) {
  if (ending.exchange(true)) {
    // Another task is already ending the process; it calls _exit for all of us.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  log::Flush();
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(ActionsMu());
    actions.swap(Actions());
  }
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
  log::Flush();
  _exit(status);
}

}  // namespace zorn
