// The service's mutable state: the data set (changed at run time through the
// control API), the browser sign-ins confirmed so far and the audio cache.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "audio_cache.h"
#include "data_set.h"

namespace emu {

class ServiceState {
 public:
  ServiceState(DataSet initial, const std::string& audio_dir)
      : initial_(initial), data_(std::move(initial)), audio_(audio_dir) {}

  // Runs `f` on the data set under a shared (Read) or exclusive (Write) lock.
  template <typename F>
  auto Read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(static_cast<const DataSet&>(data_));
  }
  template <typename F>
  auto Write(F&& f) {
    std::unique_lock lock(mu_);
    return f(data_);
  }

  // Back to the data set the emulator started with; confirmations forgotten.
  void Reset() {
    std::unique_lock lock(mu_);
    data_ = initial_;
    confirmed_.clear();
  }

  // Browser sign-in: the page confirmed `desktop_key` for the user of `token`.
  void Confirm(const std::string& desktop_key, const std::string& token) {
    std::unique_lock lock(mu_);
    confirmed_[desktop_key] = token;
  }
  // The token confirmed for `desktop_key`; a confirmation is used once.
  std::optional<std::string> TakeConfirmation(const std::string& desktop_key) {
    std::unique_lock lock(mu_);
    auto it = confirmed_.find(desktop_key);
    if (it == confirmed_.end()) return std::nullopt;
    std::string token = it->second;
    confirmed_.erase(it);
    return token;
  }

  AudioCache& audio() { return audio_; }

 private:
  const DataSet initial_;
  mutable std::shared_mutex mu_;
  DataSet data_;                                  // guarded by mu_
  std::map<std::string, std::string> confirmed_;  // guarded by mu_
  AudioCache audio_;
};

}  // namespace emu
