#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace zorn
