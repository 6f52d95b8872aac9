// Background tasks: started and not waited for. A task holds what it needs by value or by
// shared ownership; the process ends through zorn::terminate, never by waiting for tasks.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "status.h"

namespace zorn {

// Starts `fn` on a thread of its own. When no thread can be started (the process or the
// system is at its limit) nothing runs and the failure comes back as an error value: the
// caller goes on without the task, or ends the process through its exit path, but never
// aborts with its mount still standing.
template <class Fn>
[[nodiscard]] Status Go(Fn&& fn) {
  try {
    std::thread(std::forward<Fn>(fn)).detach();
    return Status::Ok();
  } catch (const std::system_error& e) {
    return Status::FromErrno(e.code().value(), "start a task");
  }
}

}  // namespace zorn
