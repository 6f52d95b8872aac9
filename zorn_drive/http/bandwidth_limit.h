// One budget of received bytes a second, shared by every download the drive runs, so that a
// user's limit holds for the sync as a whole however many transfers run at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zorn::http {

// A token bucket over an injectable clock. A transfer asks before it takes bytes in: while
// the budget is above zero it may take a whole piece (the budget may go below zero by that
// piece, so a piece larger than the budget is never starved), else it waits until the
// budget has refilled past zero. Thread-safe.
class BandwidthLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // `now`: the clock the budget refills on; empty: the steady clock.
  explicit BandwidthLimit(std::function<Clock::time_point()> now = {});
  BandwidthLimit(const BandwidthLimit&) = delete;
  BandwidthLimit& operator=(const BandwidthLimit&) = delete;

  // Bytes a second for all transfers together; 0 (or below) turns the limit off. A change
  // holds from now on: what was spent at the old rate stays spent.
  void SetRate(int64_t bytes_per_second);
  int64_t Rate() const;

  // Asks for `bytes`. Zero: they are taken from the budget and may be received now. Else
  // nothing is taken, and the answer is how long until the budget has room again.
  Clock::duration Take(size_t bytes);
  // How long until a Take can succeed (zero: now, or no limit).
  Clock::duration Wait() const;

  // The most a full budget holds: a tenth of a second at the rate, at least one piece of a
  // download (64 KiB). A burst after an idle spell is at most this.
  static int64_t Burst(int64_t rate);

 private:
  Clock::time_point Now() const;
  // Adds what the time since the last refill earned, up to the burst. Caller holds mu_.
  void Refill(Clock::time_point now) const;
  Clock::duration WaitLocked() const;

  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  int64_t rate_ = 0;                // guarded by mu_; 0: off
  mutable double budget_ = 0;       // guarded by mu_; bytes, may be below zero
  mutable Clock::time_point last_;  // guarded by mu_; the time of the last refill
};

}  // namespace zorn::http
