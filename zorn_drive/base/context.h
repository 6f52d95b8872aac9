// Cancellable contexts with optional deadlines, in the manner of request contexts:
// a context derived from another ends when its parent ends, when its own cancel action
// runs, or when its deadline passes. Contexts are cheap handles to shared state and may be
// copied freely and used from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/status.h"

namespace zorn {

using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never cancelled, no deadline.
  Context();

  // A child that ends with the parent or when the returned action is called.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends when `timeout` has passed (or the parent's deadline, if earlier).
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  // True once the context was cancelled or its deadline passed.
  bool Done() const;
  // Ok while the context lives; "context canceled" or "context deadline exceeded" after.
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Fires when the context is cancelled (not when only the deadline passes; waiters
  // combine it with Deadline()).
  std::stop_token StopToken() const;

  // True when both handles are the same context.
  bool operator==(const Context& other) const { return state_ == other.state_; }

  // Sleeps for `d` or until the context ends, whichever comes first. Returns true when
  // the context ended.
  bool SleepFor(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, CancelFunc> Derive(const Context& parent,
                                               std::optional<Clock::time_point> deadline);

  std::shared_ptr<State> state_;
};

}  // namespace zorn
