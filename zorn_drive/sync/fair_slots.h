// A fixed number of slots granted strictly in the order they were asked for, so that the
// transfers of a download run proceed roughly from the top of the list.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/context.h"

namespace zorn {

class FairSlots {
 public:
  explicit FairSlots(int slots) : free_(slots) {}
  FairSlots(const FairSlots&) = delete;
  FairSlots& operator=(const FairSlots&) = delete;

  // Waits for a slot; false when `ctx` ended first (no slot is then held).
  bool Acquire(const Context& ctx) {
    std::unique_lock lock(mu_);
    const uint64_t ticket = nextTicket_++;
    auto ready = [&] { return ticket == serving_ && free_ > 0; };
    auto token = ctx.StopToken();
    while (!ready() && !ctx.Done()) {
      if (auto deadline = ctx.Deadline())
        cv_.wait_until(lock, token, *deadline, ready);
      else
        cv_.wait(lock, token, ready);
    }
    if (!ready()) {
      // Leave the line: later tickets must not wait for this one.
      abandoned_.push_back(ticket);
      SkipAbandoned();
      cv_.notify_all();
      return false;
    }
    --free_;
    ++serving_;
    SkipAbandoned();
    cv_.notify_all();
    return true;
  }

  void Release() {
    std::lock_guard lock(mu_);
    ++free_;
    cv_.notify_all();
  }

  // How many callers of Acquire are in line for a slot: asked, neither granted one nor
  // gone. Every ticket not yet served is such a caller, except those that gave up.
  size_t Waiting() const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(nextTicket_ - serving_) - abandoned_.size();
  }

 private:
  void SkipAbandoned() {
    for (bool moved = true; moved;) {
      moved = false;
      for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it) {
        if (*it == serving_) {
          abandoned_.erase(it);
          ++serving_;
          moved = true;
          break;
        }
      }
    }
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  int free_;                         // guarded by mu_
  uint64_t nextTicket_ = 0;          // guarded by mu_
  uint64_t serving_ = 0;             // guarded by mu_: the ticket whose turn it is
  std::vector<uint64_t> abandoned_;  // guarded by mu_: tickets that gave up before their turn
};

// Holds one slot until dropped.
class SlotHold {
 public:
  explicit SlotHold(FairSlots& slots) : slots_(slots) {}
  ~SlotHold() { slots_.Release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  FairSlots& slots_;
};

}  // namespace zorn
