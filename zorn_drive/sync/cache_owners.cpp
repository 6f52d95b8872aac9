#include "sync/cache_owners.h"

namespace zorn {

std::optional<CacheOwners::Claim> CacheOwners::Take(const std::string& id, const Context& ctx) {
  std::unique_lock lock(mu_);
  auto token = ctx.StopToken();
  ++waiting_[id];
  cv_.wait(lock, token, [&] { return !held_.count(id); });
  if (--waiting_[id] == 0) waiting_.erase(id);
  if (held_.count(id) || ctx.Done()) return std::nullopt;
  held_.insert(id);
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

}  // namespace zorn
