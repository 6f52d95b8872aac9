// The transfer slots of a download run: a fixed number, granted in the order asked for,
// and a waiter that gives up does not hold up the ones behind it.
#include "sync/fair_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorn {
namespace {

using namespace std::chrono_literals;

// Waiters started one after another (so they ask in this order); records the order in
// which they were granted a slot.
class Waiters {
 public:
  explicit Waiters(FairSlots& slots) : slots_(slots) {}
  ~Waiters() {
    for (auto& t : threads_) t.join();
  }

  void Start(int name, Context ctx = Context()) {
    threads_.emplace_back([this, name, ctx] {
      bool got = slots_.Acquire(ctx);
      std::lock_guard lock(mu_);
      (got ? granted_ : gaveUp_).push_back(name);
    });
    std::this_thread::sleep_for(50ms);  // the next waiter asks later
  }

  std::vector<int> Granted() {
    std::lock_guard lock(mu_);
    return granted_;
  }
  std::vector<int> GaveUp() {
    std::lock_guard lock(mu_);
    return gaveUp_;
  }

 private:
  FairSlots& slots_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<int> granted_;
  std::vector<int> gaveUp_;
};

bool WaitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST(FairSlotsTest, TwoSlotsThenStrictlyInTheOrderAsked) {
  FairSlots slots(2);
  Waiters w(slots);
  for (int i = 1; i <= 5; ++i) w.Start(i);
  ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(w.Granted(), (std::vector<int>{1, 2}));  // no third transfer
  for (int i = 0; i < 3; ++i) {
    slots.Release();
    ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == static_cast<size_t>(3 + i); }));
  }
  EXPECT_EQ(w.Granted(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(FairSlotsTest, WaiterThatGivesUpLetsTheNextOneThrough) {
  FairSlots slots(1);
  Waiters w(slots);
  auto [cancelled, cancel] = Context::WithCancel(Context());
  auto [expiring, unused] = Context::WithTimeout(Context(), 600ms);
  w.Start(1);
  w.Start(2, cancelled);
  w.Start(3, expiring);
  w.Start(4);
  ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == 1; }));
  cancel();
  ASSERT_TRUE(WaitFor([&] { return w.GaveUp().size() == 2; }));
  EXPECT_EQ(w.GaveUp(), (std::vector<int>{2, 3}));
  slots.Release();
  ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == 2; }));
  EXPECT_EQ(w.Granted(), (std::vector<int>{1, 4}));
  slots.Release();
}

TEST(FairSlotsTest, EndedContextGetsNoSlotWhenNoneIsFree) {
  FairSlots slots(1);
  ASSERT_TRUE(slots.Acquire(Context()));
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  EXPECT_FALSE(slots.Acquire(ctx));
  slots.Release();
  // The abandoned ticket does not block the line.
  EXPECT_TRUE(slots.Acquire(Context()));
  { SlotHold hold(slots); }
  EXPECT_TRUE(slots.Acquire(Context()));  // SlotHold gave back the slot it held
}

}  // namespace
}  // namespace zorn
