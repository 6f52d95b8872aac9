/*
 * Each Context shares a State holding a stop_source and an optional deadline. Derive gives a child
 * fresh State whose deadline is the earlier of its own and the parent's, linked to the parent's
 * stop token so parent cancellation reaches it. Err checks cancellation before the deadline.
 */
#include "base/context.h"

#include <condition_variable>
#include <mutex>

namespace zorn {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  // Propagates the parent's cancellation to this context for as long as it lives.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
};

Context::Context() : state_(std::make_shared<State>()) {}

std::pair<Context, CancelFunc> Context::Derive(const Context& parent,
                                               std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  state->deadline = parent.state_->deadline;
  // A parent deadline of now+5s with a request for now+10s keeps now+5s; no request keeps the
  // parent's.
  if (deadline && (!state->deadline || *deadline < *state->deadline)) state->deadline = deadline;
  std::weak_ptr<State> weak = state;
  // The link and the cancel action hold only a weak_ptr, so neither keeps a dropped child's State
  // alive; afterwards they do nothing.
  state->parent_link.emplace(parent.state_->source.get_token(), [weak] {
    if (auto s = weak.lock()) s->source.request_stop();
  });
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->source.request_stop();
  };
  return {Context(std::move(state)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  return Derive(parent, std::nullopt);
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent,
                                                    Clock::duration timeout) {
  return Derive(parent, Clock::now() + timeout);
}

bool Context::Done() const {
  return !Err().ok();
}

Status Context::Err() const {
  if (state_->source.stop_requested()) return Status::Cancelled("context canceled");
  if (state_->deadline && Clock::now() >= *state_->deadline)
    return Status::Cancelled("context deadline exceeded");
  return Status::Ok();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  return state_->deadline;
}

std::stop_token Context::StopToken() const {
  return state_->source.get_token();
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is always false, so only `until` or a stop request ends the wait; the deadline,
  // which the token never signals, was folded into `until`.
  cv.wait_until(lock, StopToken(), until, [] { return false; });
  return Done();
}

}  // namespace zorn
