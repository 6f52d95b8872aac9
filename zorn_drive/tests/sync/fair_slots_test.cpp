// The transfer slots of a download run: a fixed number, granted in the order asked for,
// and a waiter that gives up does not hold up the ones behind it.
#include "sync/fair_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace zorn {
namespace {

using namespace std::chrono_literals;

// Polls `pred` until it holds; false only when it never does within a minute, a bound no
// passing run comes near (the waits below end on an event, not on a period).
bool WaitFor(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waiters started one after another; records the order in which they were granted a slot
// or gave up. Start returns once the new waiter has asked (holds its place in the line), so
// the order they ask in is the order they were started in.
class Waiters {
 public:
  explicit Waiters(FairSlots& slots) : slots_(slots) {
    std::tie(base_, endAll_) = Context::WithCancel(Context());
  }
  // Ends whoever still waits (a test that failed half-way), so the threads can be joined.
  ~Waiters() {
    endAll_();
    for (auto& t : threads_) t.join();
  }

  // The context every waiter's own one descends from.
  const Context& Base() const { return base_; }

  void Start(int name) { Start(name, base_); }
  void Start(int name, Context ctx) {
    threads_.emplace_back([this, name, ctx] {
      bool got = slots_.Acquire(ctx);
      std::lock_guard lock(mu_);
      (got ? granted_ : gaveUp_).push_back(name);
    });
    const size_t started = threads_.size();
    ASSERT_TRUE(WaitFor([&] { return Asked() >= started; })) << "waiter " << name;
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
  // Waiters that have asked: those done asking, then those in line. A waiter leaves the line
  // before it records its outcome, so reading in this order never counts one twice.
  size_t Asked() {
    size_t done;
    {
      std::lock_guard lock(mu_);
      done = granted_.size() + gaveUp_.size();
    }
    return done + slots_.Waiting();
  }

  FairSlots& slots_;
  Context base_;
  CancelFunc endAll_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<int> granted_;
  std::vector<int> gaveUp_;
};

TEST(FairSlotsTest, TwoSlotsThenStrictlyInTheOrderAsked) {
  FairSlots slots(2);
  Waiters w(slots);
  for (int i = 1; i <= 5; ++i) w.Start(i);
  // Every waiter has asked and recorded what it got: two slots, three in line.
  EXPECT_EQ(w.Granted(), (std::vector<int>{1, 2}));  // no third transfer
  EXPECT_EQ(slots.Waiting(), 3u);
  for (int i = 0; i < 3; ++i) {
    slots.Release();
    ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == static_cast<size_t>(3 + i); }));
    EXPECT_EQ(slots.Waiting(), static_cast<size_t>(2 - i));
  }
  EXPECT_EQ(w.Granted(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// Waiters 2 and 3 give up while 1 holds the only slot, the one at the head of the line first
// or the one behind it first; either way 4 gets the slot next.
TEST(FairSlotsTest, WaitersThatGiveUpLetTheNextOneThrough) {
  for (const std::vector<int>& order : {std::vector<int>{2, 3}, std::vector<int>{3, 2}}) {
    SCOPED_TRACE(::testing::Message() << "gives up first: " << order[0]);
    FairSlots slots(1);
    Waiters w(slots);
    auto [second, cancelSecond] = Context::WithCancel(w.Base());
    auto [third, cancelThird] = Context::WithCancel(w.Base());
    w.Start(1);
    w.Start(2, second);
    w.Start(3, third);
    w.Start(4);
    ASSERT_EQ(w.Granted(), (std::vector<int>{1}));
    ASSERT_EQ(slots.Waiting(), 3u);
    for (size_t i = 0; i < order.size(); ++i) {
      (order[i] == 2 ? cancelSecond : cancelThird)();
      ASSERT_TRUE(WaitFor([&] { return w.GaveUp().size() == i + 1; }));
    }
    EXPECT_EQ(w.GaveUp(), order);
    EXPECT_EQ(slots.Waiting(), 1u);
    slots.Release();
    ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == 2; }));
    EXPECT_EQ(w.Granted(), (std::vector<int>{1, 4}));
    EXPECT_EQ(slots.Waiting(), 0u);
    slots.Release();
  }
}

// A waiter whose deadline passes while it is in line leaves it; however long that takes,
// the one behind it is next.
TEST(FairSlotsTest, WaiterWhoseDeadlinePassesLetsTheNextOneThrough) {
  FairSlots slots(1);
  Waiters w(slots);
  auto [expiring, unused] = Context::WithTimeout(w.Base(), 50ms);
  w.Start(1);
  w.Start(2, expiring);
  w.Start(3);
  ASSERT_TRUE(WaitFor([&] { return w.GaveUp().size() == 1; }));
  EXPECT_EQ(w.GaveUp(), (std::vector<int>{2}));
  EXPECT_EQ(w.Granted(), (std::vector<int>{1}));
  slots.Release();
  ASSERT_TRUE(WaitFor([&] { return w.Granted().size() == 2; }));
  EXPECT_EQ(w.Granted(), (std::vector<int>{1, 3}));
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
