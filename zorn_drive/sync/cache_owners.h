// Who writes which cache file. A cache file is named by its track id alone, so two runs
// (a run and its replacement after a count change, or two kept playlists that list the
// same track) can want the same file at once. Each transfer first takes the id here; only
// the holder opens, writes, truncates or gives up the file, and the next one in line waits
// for it to end and then looks at what it left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/status.h"

namespace zorn {

class CacheOwners {
 public:
  // The right to write one id's cache file, given back when dropped.
  class Claim {
   public:
    Claim(CacheOwners* owners, std::string id) : owners_(owners), id_(std::move(id)) {}
    Claim(Claim&& other) noexcept
        : owners_(std::exchange(other.owners_, nullptr)), id_(other.id_) {}
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim() {
      if (owners_) owners_->Release(id_);
    }

    // The file is now whole: `size` bytes, exactly what the media host sent.
    void Completed(int64_t size) { owners_->SetCompleted(id_, size); }
    // The file is being rewritten or was left short: it is not whole.
    void Incomplete() { owners_->SetIncomplete(id_); }
    // New bytes are in the file: reads waiting for them look again.
    void Filled() { owners_->Advance(id_, std::nullopt); }
    // A request of the file failed before its body began (the host refused the track or
    // could not be reached): reads waiting for the file fail now rather than wait out the
    // retries.
    void AttemptFailed(const Status& why) { owners_->Advance(id_, why); }

   private:
    CacheOwners* owners_;
    std::string id_;
  };

  // Waits until no transfer holds `id`, then holds it. Nothing when `ctx` ended first.
  std::optional<Claim> Take(const std::string& id, const Context& ctx);
  // True while a transfer holds `id`.
  bool Held(const std::string& id) const;
  // How many transfers wait in Take for `id`.
  size_t Waiting(const std::string& id) const;
  // Runs `fn` unless a transfer holds `id`, without letting one take it meanwhile, and
  // says whether it ran. The clean-up deletes a cache file this way.
  bool UnlessHeld(const std::string& id, const std::function<void()>& fn);
  // The size a transfer of this process wrote whole into `id`'s file, when the last
  // transfer that held the id ended so.
  std::optional<int64_t> CompletedSize(const std::string& id) const;

  // ---- reads waiting for a cache file's bytes ----
  // What a read of `id` sees of its transfer. The generation moves on with every change a
  // waiting read cares about: bytes written, a failed attempt, the claim taken or given back.
  struct Fill {
    uint64_t generation = 0;
    bool held = false;
    // The last attempt's failure and when it happened, until bytes arrive again.
    std::optional<Status> failure;
    Context::Clock::time_point failedAt{};
  };
  Fill FillOf(const std::string& id) const;
  // How many reads wait for `id`'s bytes.
  size_t Readers(const std::string& id) const;
  // Registers a read waiting on `id` while the returned hold lives: only then do written
  // bytes wake anybody, so a transfer nobody reads along costs no wake-ups.
  class ReaderHold {
   public:
    ReaderHold(CacheOwners& owners, std::string id);
    ~ReaderHold();
    ReaderHold(const ReaderHold&) = delete;
    ReaderHold& operator=(const ReaderHold&) = delete;

   private:
    CacheOwners& owners_;
    const std::string id_;
  };
  // Moves `id`'s generation on, waking the reads that wait for it.
  void Notify(const std::string& id) { Advance(id, std::nullopt, /*force=*/true); }
  // Waits until `id`'s generation is no longer `seen`, `until` passes or `ctx` ends.
  void WaitForChange(const std::string& id, uint64_t seen, const Context& ctx,
                     Context::Clock::time_point until);

 private:
  void Release(const std::string& id);
  void SetCompleted(const std::string& id, int64_t size);
  void SetIncomplete(const std::string& id);
  void Advance(const std::string& id, const std::optional<Status>& failure, bool force = false);
  uint64_t GenerationLocked(const std::string& id) const;
  void TouchLocked(const std::string& id);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::set<std::string> held_;                // guarded by mu_
  std::map<std::string, size_t> waiting_;     // guarded by mu_: Take's waiters by id
  std::map<std::string, int64_t> completed_;  // guarded by mu_
  // Guarded by mu_: the readers waiting per id, each id's last change (a number from
  // `changes_`, so a generation never comes back after the entry was dropped) and the
  // failures readers are told of.
  std::map<std::string, size_t> readers_;
  std::map<std::string, uint64_t> generations_;
  std::map<std::string, std::pair<Status, Context::Clock::time_point>> failures_;
  uint64_t changes_ = 0;
};

}  // namespace zorn
