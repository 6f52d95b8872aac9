#include "http/bandwidth_limit.h"

#include <algorithm>
#include <cmath>

namespace zorn::http {
namespace {

// A download hands its bytes over in pieces of at most this size (the curl backend's buffer).
constexpr int64_t kPiece = 64 * 1024;

}  // namespace

BandwidthLimit::BandwidthLimit(std::function<Clock::time_point()> now) : now_(std::move(now)) {
  last_ = Now();
}

int64_t BandwidthLimit::Burst(int64_t rate) {
  return std::max(rate / 10, kPiece);
}

BandwidthLimit::Clock::time_point BandwidthLimit::Now() const {
  return now_ ? now_() : Clock::now();
}

void BandwidthLimit::SetRate(int64_t bytes_per_second) {
  const Clock::time_point now = Now();
  std::lock_guard lock(mu_);
  const int64_t rate = std::max<int64_t>(0, bytes_per_second);
  if (rate_ == 0) {
    // Turned on: a full budget to start with, like a limit that has been idle.
    budget_ = static_cast<double>(Burst(rate));
  } else {
    // What the old rate earned until now is kept; a debt stays a debt.
    Refill(now);
    budget_ = std::min(budget_, static_cast<double>(Burst(rate)));
  }
  rate_ = rate;
  last_ = now;
}

int64_t BandwidthLimit::Rate() const {
  std::lock_guard lock(mu_);
  return rate_;
}

void BandwidthLimit::Refill(Clock::time_point now) const {
  if (now <= last_) return;  // a clock that did not move (or a test's that went back)
  const double seconds = std::chrono::duration<double>(now - last_).count();
  budget_ =
      std::min(budget_ + seconds * static_cast<double>(rate_), static_cast<double>(Burst(rate_)));
  last_ = now;
}

BandwidthLimit::Clock::duration BandwidthLimit::WaitLocked() const {
  if (rate_ == 0 || budget_ > 0) return Clock::duration::zero();
  // Until the budget is just above zero; at least one tick, so a caller never spins.
  const double seconds = (1.0 - budget_) / static_cast<double>(rate_);
  const auto wait =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  return std::max(wait, Clock::duration(1));
}

BandwidthLimit::Clock::duration BandwidthLimit::Take(size_t bytes) {
  const Clock::time_point now = Now();
  std::lock_guard lock(mu_);
  if (rate_ == 0) return Clock::duration::zero();
  Refill(now);
  if (budget_ <= 0) return WaitLocked();
  budget_ -= static_cast<double>(bytes);
  return Clock::duration::zero();
}

BandwidthLimit::Clock::duration BandwidthLimit::Wait() const {
  const Clock::time_point now = Now();
  std::lock_guard lock(mu_);
  if (rate_ == 0) return Clock::duration::zero();
  Refill(now);
  return WaitLocked();
}

}  // namespace zorn::http
