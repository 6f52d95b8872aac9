// A bounded queue between tasks. With capacity 0 it is a hand-off: Send returns only once a
// receiver has taken the value. Every wait ends early when the given context ends, so no
// task waits forever on a partner that has stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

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
    NotifyWaiters();
    if (capacity_ > 0) return true;
    if (WaitFor(lock, ctx, [&] { return taken_ >= ticket; })) return true;
    // The receiver never came: take the value back unless it was taken meanwhile.
    if (taken_ >= ticket) return true;
    items_.pop_back();
    --sent_;
    NotifyWaiters();
    return false;
  }

  // Folds `value` into a value still queued when `merge(queued, value)` takes it (and says
  // so); sends it as Send does otherwise. A folded value wakes nobody: whoever takes the
  // queued one was woken for it.
  template <class Merge>
  bool SendMerging(T value, const Context& ctx, Merge merge) {
    {
      std::lock_guard lock(mu_);
      for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (merge(*it, value)) return true;
    }
    return Send(std::move(value), ctx);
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
    ++waiting_;
    const bool got = cv_.wait_until(lock, token, limit, [&] { return !items_.empty(); });
    --waiting_;
    if (!got) return std::nullopt;
    return PopLocked();
  }

  // How many senders and receivers are asleep on the queue (for tests that must know a
  // partner is waiting before they go on).
  size_t Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

  // Takes every value queued now, without waiting (none when the queue is empty).
  std::vector<T> TakeAll() {
    std::lock_guard lock(mu_);
    std::vector<T> taken(std::make_move_iterator(items_.begin()),
                         std::make_move_iterator(items_.end()));
    taken_ += items_.size();
    items_.clear();
    if (!taken.empty()) NotifyWaiters();
    return taken;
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
    NotifyWaiters();
    return v;
  }

  // Wakes the waiting senders and receivers; with none waiting (a receiver busy elsewhere,
  // room for every sender) there is nobody to wake, and the notification is not paid for.
  void NotifyWaiters() {
    if (waiting_ > 0) cv_.notify_all();
  }

  template <class Pred>
  bool WaitFor(std::unique_lock<std::mutex>& lock, const Context& ctx, Pred pred) {
    auto token = ctx.StopToken();
    auto deadline = ctx.Deadline();
    for (;;) {
      if (pred()) return true;
      if (ctx.Done()) return false;
      ++waiting_;
      if (deadline)
        cv_.wait_until(lock, token, *deadline, pred);
      else
        cv_.wait(lock, token, pred);
      --waiting_;
    }
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;  // guarded by mu_
  uint64_t sent_ = 0;    // guarded by mu_
  uint64_t taken_ = 0;   // guarded by mu_
  size_t waiting_ = 0;   // guarded by mu_: senders and receivers asleep on cv_
};

}  // namespace zorn
