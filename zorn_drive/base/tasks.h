// Background tasks, owned by the group that started them: every task runs under the
// group's context, a stop cancels that context and waits for every task to end. The
// service's tasks all start through its group (zornFs::Spawn); the product still ends
// through its exit paths, and the tests stop and join, so no task of one test outlives it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"
#include "base/status.h"

namespace zorn {

// Tests only: the next `starts` tasks start, every later one fails as if the system had no
// thread left (negative: all start).
void LimitTaskStartsForTest(int starts);

class TaskGroup {
 public:
  TaskGroup();
  // Stops the group.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Ends when the group stops; every task derives the contexts of its waits from it.
  const Context& context() const { return ctx_; }

  // Starts `task` on a thread of its own. When no thread can be started (the process or
  // the system is at its limit), or the group is stopping, nothing runs and the failure
  // comes back as an error value: the caller goes on without the task, or ends the process
  // through its exit path, but never aborts with its mount still standing.
  [[nodiscard]] Status Spawn(std::function<void()> task);

  // Cancels the group's context, refuses every later start and waits until every task has
  // ended. A task that calls it is not waited for (it cannot wait for itself); a later stop
  // from elsewhere joins it.
  void Stop();

  // The tasks that have not ended yet.
  size_t Running();
  // The tasks whose threads are not joined yet: the running ones, and at most the last to
  // end (each ending task joins those that ended before it).
  size_t Unjoined();

 private:
  struct Task {
    std::thread thread;
    bool finished = false;  // guarded by mu_
  };
  // Joins the tasks that have finished (but the thread `except`, which cannot join itself),
  // so a long-running service keeps neither a list of them nor their stacks.
  void JoinFinishedLocked(std::thread::id except = {}) ZORN_REQUIRES(mu_);

  Context ctx_;
  CancelFunc cancel_;
  Mutex mu_;
  bool stopping_ ZORN_GUARDED_BY(mu_) = false;
  std::list<Task> tasks_ ZORN_GUARDED_BY(mu_);
};

}  // namespace zorn
