#include "base/tasks.h"

#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

namespace zorn {
namespace {

// Starts left before Spawn fails as if no thread were left; negative: no limit.
std::atomic<int> taskStartsLeft{-1};

// Takes one start from the limit; false when none is left.
bool TakeTaskStart() {
  int left = taskStartsLeft.load();
  do {
    if (left < 0) return true;
    if (left == 0) return false;
  } while (!taskStartsLeft.compare_exchange_weak(left, left - 1));
  return true;
}

}  // namespace

void LimitTaskStartsForTest(int starts) {
  taskStartsLeft = starts;
}

TaskGroup::TaskGroup() {
  auto [ctx, cancel] = Context::WithCancel(Context());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

TaskGroup::~TaskGroup() {
  Stop();
}

Status TaskGroup::Spawn(std::function<void()> task) {
  MutexLock lock(mu_);
  if (stopping_) return Status::Cancelled("start a task: the service is stopping");
  JoinFinishedLocked();
  if (!TakeTaskStart()) return Status::FromErrno(EAGAIN, "start a task");
  auto entry = tasks_.emplace(tasks_.end());
  try {
    // The new thread marks itself finished under mu_, which this start still holds: the
    // entry has its thread before the mark can be made.
    entry->thread = std::thread([this, entry, task = std::move(task)] {
      task();
      MutexLock done(mu_);
      entry->finished = true;
      // The tasks that ended before this one are joined now rather than at the next start:
      // an ended thread's stack stays mapped until it is joined, and a burst of short tasks
      // (a list request per playlist) would otherwise hold a stack each.
      JoinFinishedLocked(std::this_thread::get_id());
    });
  } catch (const std::system_error& e) {
    tasks_.erase(entry);
    return Status::FromErrno(e.code().value(), "start a task");
  }
  return Status::Ok();
}

void TaskGroup::JoinFinishedLocked(std::thread::id except) {
  // A finished task no longer takes mu_, so joining it here cannot wait for this lock.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->finished || it->thread.get_id() == except) {
      ++it;
      continue;
    }
    it->thread.join();
    it = tasks_.erase(it);
  }
}

void TaskGroup::Stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cancel_();
  std::list<Task> ending;
  {
    MutexLock lock(mu_);
    ending.splice(ending.end(), tasks_);
  }
  // Each task marks its entry (now in `ending`, the same object) under mu_ as it ends; the
  // entries are dropped only after every thread was joined. A task that stops its own group
  // cannot wait for itself: its entry goes back to the group, whose next stop (at the
  // latest its destruction, from another thread) joins it.
  const auto self = std::this_thread::get_id();
  for (Task& t : ending)
    if (t.thread.get_id() != self) t.thread.join();
  MutexLock lock(mu_);
  for (auto it = ending.begin(); it != ending.end();) {
    auto next = std::next(it);
    if (it->thread.joinable()) tasks_.splice(tasks_.end(), ending, it);
    it = next;
  }
}

size_t TaskGroup::Unjoined() {
  MutexLock lock(mu_);
  return tasks_.size();
}

size_t TaskGroup::Running() {
  MutexLock lock(mu_);
  size_t running = 0;
  for (const Task& t : tasks_) running += t.finished ? 0 : 1;
  return running;
}

}  // namespace zorn
