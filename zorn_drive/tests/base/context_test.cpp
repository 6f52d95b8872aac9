#include "base/context.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "base/queue.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
}

TEST(ContextTest, CancelReachesChildrenButNotParent) {
  Context bg;
  auto [parent, cancel_parent] = Context::WithCancel(bg);
  auto [child, cancel_child] = Context::WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  auto [child2, cancel2] = Context::WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(child2.Done());
  EXPECT_EQ(child2.Err().ToString(), "context canceled");
}

TEST(ContextTest, DeadlinePassesAndIsInherited) {
  auto [ctx, cancel] = Context::WithTimeout(Context(), 20ms);
  auto [child, cancel_child] = Context::WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  EXPECT_TRUE(child.SleepFor(1h));  // returns at the inherited deadline
  EXPECT_EQ(child.Err().ToString(), "context deadline exceeded");
}

TEST(ContextTest, SleepEndsOnCancel) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_TRUE(ctx.SleepFor(1h));
  t.join();
}

// A context that has already ended: a Send under it delivers only what needs no wait.
Context Ended() {
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel();
  return ctx;
}

TEST(QueueTest, HandOffWaitsForReceiver) {
  Queue<int> q(0);
  // Without a receiver a hand-off is never done, however much room a queue would have.
  EXPECT_FALSE(q.Send(1, Ended()));
  EXPECT_FALSE(q.TryReceive().has_value());
  std::atomic<bool> delivered{false};
  std::thread sender([&] {
    EXPECT_TRUE(q.Send(7, Context()));
    delivered = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(delivered.load());
  EXPECT_EQ(q.Receive(Context()), 7);
  sender.join();
  EXPECT_TRUE(delivered.load());
}

TEST(QueueTest, HandOffGivesUpWhenContextEnds) {
  Queue<int> q(0);
  auto [ctx, cancel] = Context::WithCancel(Context());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  EXPECT_FALSE(q.Send(1, ctx));
  canceller.join();
  // The value that was not taken is not left behind for a later receiver.
  EXPECT_FALSE(q.TryReceive().has_value());
}

TEST(QueueTest, BoundedQueueKeepsOrderAndRefusesWhenFull) {
  Queue<int> q(2);
  // While there is room a Send does not wait, so even an ended context lets it through.
  EXPECT_TRUE(q.Send(1, Ended()));
  EXPECT_TRUE(q.Send(2, Context()));
  EXPECT_FALSE(q.Send(3, Ended()));
  EXPECT_EQ(q.TryReceive(), 1);
  EXPECT_EQ(q.Receive(Context()), 2);
  auto [ctx, cancel] = Context::WithTimeout(Context(), 10ms);
  EXPECT_FALSE(q.Receive(ctx).has_value());
}

// Waits until `n` partners are asleep on the queue.
template <class T>
void UntilWaiting(Queue<T>& q, size_t n) {
  while (q.Waiting() < n) std::this_thread::yield();
}

// A receiver asleep until far in the future is woken by the value, not by its time limit:
// the queue wakes whoever sleeps on it, however few they are.
TEST(QueueTest, ValueWakesAReceiverAsleepUntilLater) {
  Queue<int> q(4);
  std::optional<int> got;
  std::thread receiver([&] { got = q.ReceiveUntil(Context(), Context::Clock::now() + 60s); });
  UntilWaiting(q, 1);
  ASSERT_TRUE(q.Send(5, Context()));
  receiver.join();
  EXPECT_EQ(got, 5);
  EXPECT_EQ(q.Waiting(), 0u);
}

// TakeAll empties the queue in order and makes room for a sender that waits for it.
TEST(QueueTest, TakeAllTakesEverythingInOrderAndWakesAWaitingSender) {
  Queue<int> q(2);
  ASSERT_TRUE(q.Send(1, Context()));
  ASSERT_TRUE(q.Send(2, Context()));
  bool sent = false;
  std::thread sender([&] { sent = q.Send(3, Context()); });
  UntilWaiting(q, 1);
  EXPECT_EQ(q.TakeAll(), (std::vector<int>{1, 2}));
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(q.TakeAll(), (std::vector<int>{3}));
  EXPECT_TRUE(q.TakeAll().empty());
}

}  // namespace
}  // namespace zorn
