// Background tasks: started and not waited for. A task holds what it needs by value or by
// shared ownership; the process ends through zorn::terminate, never by waiting for tasks.
#pragma once

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/status.h"

namespace zorn {

namespace internal {
// Starts left before Go fails as if no thread were left; negative: no limit. Tests only.
inline std::atomic<int> taskStartsLeft{-1};

// Takes one start from the limit; false when none is left.
inline bool TakeTaskStart() {
  int left = taskStartsLeft.load();
  do {
    if (left < 0) return true;
    if (left == 0) return false;
  } while (!taskStartsLeft.compare_exchange_weak(left, left - 1));
  return true;
}
}  // namespace internal

// Tests only: the next `starts` tasks start, every later one fails as if the system had no
// thread left (negative: all start).
inline void LimitTaskStartsForTest(int starts) {
  internal::taskStartsLeft = starts;
}

// Starts `fn` on a thread of its own. When no thread can be started (the process or the
// system is at its limit) nothing runs and the failure comes back as an error value: the
// caller goes on without the task, or ends the process through its exit path, but never
// aborts with its mount still standing.
template <class Fn>
[[nodiscard]] Status Go(Fn&& fn) {
  if (!internal::TakeTaskStart()) return Status::FromErrno(EAGAIN, "start a task");
  try {
    std::thread(std::forward<Fn>(fn)).detach();
    return Status::Ok();
  } catch (const std::system_error& e) {
    return Status::FromErrno(e.code().value(), "start a task");
  }
}

}  // namespace zorn
