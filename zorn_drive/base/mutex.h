// Locks the compiler can check (see thread_annotations.h): a mutex, a reader/writer mutex
// and their guards. They behave as the standard ones they wrap; std::unique_lock and
// std::lock_guard still work on them where a generic layer needs a standard lock type,
// but only the guards below tell the analysis what is held.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"

namespace zorn {

class ZORN_CAPABILITY("mutex") Mutex {
 public:
  void lock() ZORN_ACQUIRE() { mu_.lock(); }
  void unlock() ZORN_RELEASE() { mu_.unlock(); }
  bool try_lock() ZORN_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

class ZORN_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ZORN_ACQUIRE() { mu_.lock(); }
  void unlock() ZORN_RELEASE() { mu_.unlock(); }
  bool try_lock() ZORN_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() ZORN_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() ZORN_RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() ZORN_THREAD_ANNOTATION(try_acquire_shared_capability(true)) {
    return mu_.try_lock_shared();
  }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex, or a SharedMutex exclusively, for its scope.
template <class M>
class ZORN_SCOPED_CAPABILITY ExclusiveLock {
 public:
  explicit ExclusiveLock(M& mu) ZORN_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ExclusiveLock() ZORN_RELEASE() { mu_.unlock(); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  M& mu_;
};

using MutexLock = ExclusiveLock<Mutex>;
using WriterLock = ExclusiveLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class ZORN_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ZORN_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() ZORN_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace zorn
