// Background tasks: every ended task is joined without waiting for the next start, and a
// stop waits for all of them.
#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zorn {
namespace {

// Waits (yielding) until `group` has no running task.
void WaitUntilAllEnded(TaskGroup& group) {
  while (group.Running() != 0) std::this_thread::yield();
}

// A burst of tasks that end together (as a list request per playlist does when the service
// cannot be reached) leaves at most the last to end unjoined: an ended thread keeps its
// stack mapped until it is joined, and nothing else may start for a long while.
TEST(TaskGroupTest, TasksThatEndTogetherAreJoinedWithoutAnotherStart) {
  TaskGroup group;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> ran{0};
  constexpr int kTasks = 40;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(group
                    .Spawn([open, &ran] {
                      open.wait();
                      ++ran;
                    })
                    .ok());
  }
  EXPECT_EQ(group.Unjoined(), static_cast<size_t>(kTasks));
  gate.set_value();
  WaitUntilAllEnded(group);
  EXPECT_EQ(ran.load(), kTasks);
  EXPECT_LE(group.Unjoined(), 1u);
  group.Stop();
  EXPECT_EQ(group.Unjoined(), 0u);
}

TEST(TaskGroupTest, StopCancelsAndWaitsForEveryTask) {
  TaskGroup group;
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(group
                    .Spawn([&group, &ended] {
                      while (!group.context().Done()) std::this_thread::yield();
                      ++ended;
                    })
                    .ok());
  }
  group.Stop();
  EXPECT_EQ(ended.load(), 8);
  EXPECT_EQ(group.Unjoined(), 0u);
  EXPECT_FALSE(group.Spawn([] {}).ok()) << "a stopped group starts nothing";
}

}  // namespace
}  // namespace zorn
