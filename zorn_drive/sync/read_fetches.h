// Transfers that reads ask for. A read of bytes that are not in the cache and that no
// transfer is writing starts the track's transfer at once, ahead of its turn in the
// playlist's run: a program that opens a fresh track waits for that one track, not for the
// tracks before it. At most two such transfers run at a time, beside each run's own two.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/status.h"
#include "sync/fair_slots.h"

namespace zorn {

class zornFs;
class zornFile;

class ReadFetches {
 public:
  // Starts the transfer of `track` unless one that a read asked for is on its way. Refused
  // when no kept playlist lists the track (its playlist was removed meanwhile).
  Status Start(zornFs& fs, const zornFile& track);
  // True from Start until that transfer has ended.
  bool Pending(const std::string& id) const;

 private:
  void Ended(zornFs& fs, const std::string& id);

  FairSlots slots_{2};
  mutable std::mutex mu_;
  std::set<std::string> pending_;  // guarded by mu_
};

}  // namespace zorn
