// A shared pointer that threads read and replace at once: the lists and settings the drive
// shares (a playlist's tracks, the playlists, the folder index, the user's settings).
//
// GCC 12's std::atomic<std::shared_ptr> gives its internal lock back with a relaxed store
// after a load, so nothing orders a load's read of the pointer before a later store's write
// of it: a data race inside the library, which ThreadSanitizer reports. A plain mutex around
// the pointer is as cheap when uncontended and has no such gap.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace zorn {

template <class T>
class AtomicShared {
 public:
  AtomicShared() = default;
  AtomicShared(std::shared_ptr<T> value) : value_(std::move(value)) {}  // NOLINT: as atomic's
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    // The old value is let go outside the lock: its last owner may free a whole list.
    std::shared_ptr<T> old = exchange(std::move(value));
  }

  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(value));
  }

  operator std::shared_ptr<T>() const { return load(); }  // NOLINT: as std::atomic's
  AtomicShared& operator=(std::shared_ptr<T> value) {
    store(std::move(value));
    return *this;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace zorn
