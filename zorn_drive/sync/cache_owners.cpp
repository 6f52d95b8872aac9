/*
 * Keeps, under one mutex, which track ids a transfer holds, how many Take callers and reads wait
 * for each id, the whole sizes written, and a per-id generation drawn from one process-wide
 * counter. Take blocks on the shared condition variable until the id is free. Release, Advance and
 * Notify move the generation on and wake every waiter, so Take and WaitForChange each recheck
 * their own condition. A read keeps a ReaderHold, reads FillOf, then calls WaitForChange with the
 * generation it saw.
 */
#include "sync/cache_owners.h"

namespace zorn {

std::optional<CacheOwners::Claim> CacheOwners::Take(const std::string& id, const Context& ctx) {
  std::unique_lock lock(mu_);
  auto token = ctx.StopToken();
  ++waiting_[id];
  // Any notify_all wakes this wait, and a stop request ends it early with the id possibly still
  // held, which the next check catches.
  cv_.wait(lock, token, [&] { return !held_.count(id); });
  if (--waiting_[id] == 0) waiting_.erase(id);
  // A context that ended after the id came free still yields nothing, so a cancelled caller never
  // holds the file.
  if (held_.count(id) || ctx.Done()) return std::nullopt;
  held_.insert(id);
  TouchLocked(id);
  return std::optional<Claim>(std::in_place, this, id);
}

bool CacheOwners::Held(const std::string& id) const {
  std::lock_guard lock(mu_);
  return held_.count(id) != 0;
}

size_t CacheOwners::Waiting(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(id);
  return it == waiting_.end() ? 0 : it->second;
}

bool CacheOwners::UnlessHeld(const std::string& id, const std::function<void()>& fn) {
  std::lock_guard lock(mu_);
  if (held_.count(id)) return false;
  // fn runs with mu_ held, so Take cannot insert the id until it returns, and fn must not call
  // back into this object, whose mutex is not recursive; the whole size is forgotten because fn
  // may have changed the file.
  fn();
  completed_.erase(id);
  return true;
}

std::optional<int64_t> CacheOwners::CompletedSize(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = completed_.find(id);
  if (it == completed_.end()) return std::nullopt;
  return it->second;
}

void CacheOwners::Release(const std::string& id) {
  std::lock_guard lock(mu_);
  held_.erase(id);
  TouchLocked(id);
  // With no reader left, the generation entry is dropped; changes_ only grows, so a later entry
  // never repeats a number a reader saw.
  if (!readers_.count(id)) generations_.erase(id);
  cv_.notify_all();
}

void CacheOwners::SetCompleted(const std::string& id, int64_t size) {
  std::lock_guard lock(mu_);
  completed_[id] = size;
}

void CacheOwners::SetIncomplete(const std::string& id) {
  std::lock_guard lock(mu_);
  completed_.erase(id);
}

void CacheOwners::Advance(const std::string& id, const std::optional<Status>& failure, bool force) {
  std::lock_guard lock(mu_);
  if (failure) {
    // A failure is always recorded and wakes the readers, whatever force says.
    failures_[id] = {*failure, Context::Clock::now()};
  } else if (!force) {
    // New bytes, the common case, once per buffer of every transfer: nothing to do unless
    // a read waits or a failure is to be forgotten.
    if (!readers_.count(id) && !failures_.count(id)) return;
    failures_.erase(id);
  }
  TouchLocked(id);
  cv_.notify_all();
}

void CacheOwners::TouchLocked(const std::string& id) {
  generations_[id] = ++changes_;
}

uint64_t CacheOwners::GenerationLocked(const std::string& id) const {
  auto it = generations_.find(id);
  return it == generations_.end() ? 0 : it->second;
}

CacheOwners::Fill CacheOwners::FillOf(const std::string& id) const {
  std::lock_guard lock(mu_);
  Fill fill;
  fill.generation = GenerationLocked(id);
  fill.held = held_.count(id) != 0;
  if (auto it = failures_.find(id); it != failures_.end()) {
    fill.failure = it->second.first;
    fill.failedAt = it->second.second;
  }
  return fill;
}

size_t CacheOwners::Readers(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = readers_.find(id);
  return it == readers_.end() ? 0 : it->second;
}

CacheOwners::ReaderHold::ReaderHold(CacheOwners& owners, std::string id)
    : owners_(owners), id_(std::move(id)) {
  std::lock_guard lock(owners_.mu_);
  ++owners_.readers_[id_];
}

CacheOwners::ReaderHold::~ReaderHold() {
  std::lock_guard lock(owners_.mu_);
  if (--owners_.readers_[id_] == 0) {
    owners_.readers_.erase(id_);
    if (!owners_.held_.count(id_)) owners_.generations_.erase(id_);
  }
}

void CacheOwners::WaitForChange(const std::string& id, uint64_t seen, const Context& ctx,
                                Context::Clock::time_point until) {
  std::unique_lock lock(mu_);
  if (auto deadline = ctx.Deadline(); deadline && *deadline < until) until = *deadline;
  cv_.wait_until(lock, ctx.StopToken(), until, [&] { return GenerationLocked(id) != seen; });
}

}  // namespace zorn
