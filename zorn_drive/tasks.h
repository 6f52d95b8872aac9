// Background tasks: started and not waited for. A task holds what it needs by value or by
// shared ownership; the process ends through zorn::terminate, never by waiting for tasks.
#pragma once

#include <thread>
#include <utility>

namespace zorn {

template <class Fn>
void Go(Fn&& fn) {
  std::thread(std::forward<Fn>(fn)).detach();
}

}  // namespace zorn
