// Transfers that reads ask for. A read of bytes that are not in the cache and that no
// transfer is writing starts the track's transfer at once, ahead of its turn in the
// playlist's run: a program that opens a fresh track waits for that one track, not for the
// tracks before it. At most two such transfers run at a time, beside each run's own two.
//
// A read far ahead of its track's transfer (the tags at a file's end, a seek to the middle)
// has the pieces it needs fetched with a ranged request of their own, two such fetches at
// a time; the transfer then passes over them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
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

  // Fetches the pieces of `track`'s file (id `id`, a body of `size` bytes) that a read of
  // [from, to) needs, unless they are there or on their way.
  Status StartPieces(zornFs& fs, zornFile& track, const std::string& id, int64_t size, int64_t from,
                     int64_t to);
  // True for `forHowLong` after a piece fetch of `id` failed (a host that ignores ranges,
  // say): its reads meanwhile wait for the transfer.
  bool PiecesRefused(const std::string& id, Context::Clock::duration forHowLong) const;
  // Cancels the piece fetches of `id` when no read waits for its bytes any more.
  void CancelUnwaited(zornFs& fs, const std::string& id);

 private:
  void Ended(zornFs& fs, const std::string& id);

  FairSlots slots_{2};
  FairSlots pieceSlots_{2};
  mutable std::mutex mu_;
  std::set<std::string> pending_;  // guarded by mu_
  // Guarded by mu_: the cancels of the piece fetches going on, by id, and when a piece
  // fetch of an id last failed.
  std::multimap<std::string, std::pair<uint64_t, CancelFunc>> pieceFetches_;
  std::map<std::string, Context::Clock::time_point> piecesRefused_;
  uint64_t nextPieceFetch_ = 0;
};

}  // namespace zorn
