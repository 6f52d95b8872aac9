// A bounded queue between tasks. With capacity 0 it is a hand-off: Send returns only once a
// receiver has taken the value. Every wait ends early when the given context ends, so no
// task waits forever on a partner that has stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace zorn {

template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Waits for room (or, for a hand-off, for the receiver to take the value). Returns false
  // when `ctx` ended first; the value is then not delivered.
  bool Send(T value, const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!WaitFor(lock, ctx, [&] { return items_.size() < std::max<size_t>(capacity_, 1); }))
      return false;
    const uint64_t ticket = ++sent_;
    items_.push_back(std::move(value));
    cv_.notify_all();
    if (capacity_ > 0) return true;
    if (WaitFor(lock, ctx, [&] { return taken_ >= ticket; })) return true;
    // The receiver never came: take the value back unless it was taken meanwhile.
    if (taken_ >= ticket) return true;
    items_.pop_back();
    --sent_;
    cv_.notify_all();
    return false;
  }

  // Waits for a value; nothing when `ctx` ended first.
  std::optional<T> Receive(const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!WaitFor(lock, ctx, [&] { return !items_.empty(); })) return std::nullopt;
    return PopLocked();
  }

  // Waits for a value until `until`; nothing when that passes or `ctx` ends first.
  std::optional<T> ReceiveUntil(const Context& ctx, Context::Clock::time_point until) {
    std::unique_lock lock(mu_);
    auto token = ctx.StopToken();
    auto limit = ctx.Deadline() && *ctx.Deadline() < until ? *ctx.Deadline() : until;
    if (!cv_.wait_until(lock, token, limit, [&] { return !items_.empty(); })) return std::nullopt;
    return PopLocked();
  }

  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

 private:
  T PopLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  template <class Pred>
  bool WaitFor(std::unique_lock<std::mutex>& lock, const Context& ctx, Pred pred) {
    auto token = ctx.StopToken();
    auto deadline = ctx.Deadline();
    for (;;) {
      if (pred()) return true;
      if (ctx.Done()) return false;
      if (deadline)
        cv_.wait_until(lock, token, *deadline, pred);
      else
        cv_.wait(lock, token, pred);
    }
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;  // guarded by mu_
  uint64_t sent_ = 0;    // guarded by mu_
  uint64_t taken_ = 0;   // guarded by mu_
};

}  // namespace zorn
