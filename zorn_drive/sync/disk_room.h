// Room on the cache's disk for a download run: what still has to come is compared with
// the free space before the run, and a disk that fills during it ends its transfers. The
// tracks that find no room are named as missing, and the front end is told once per run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/platform.h"
#include "base/queue.h"
#include "tree/records.h"

namespace zorn {

class zornFs;
class zornFile;

// The room kept free on the cache's disk: 1 GiB or 5 % of the disk, whichever is larger;
// a test may set its own (`overrideBytes` >= 0).
uint64_t DiskReserve(uint64_t diskTotal, int64_t overrideBytes);

// One run's accounting of room, made before the run's transfers start.
class RunRoom {
 public:
  RunRoom(zornFs& fs, std::string playlistId);

  enum class Plan {
    kWhole,   // nothing left to fetch: its cache file is checked as always
    kFits,    // its bytes fit
    kNoRoom,  // its bytes do not fit
  };
  // The plan of the next track of the list, in list order. Once one has no room, no later
  // track that still needs bytes has any: the top of the list comes first.
  Plan PlanFor(zornFile& track);
  // Whether the track's transfer must not start: no room before the run, or the disk
  // filled meanwhile.
  bool Stopped(Plan plan) const;
  // Names the track as missing for want of room in the run's progress.
  void ReportMissing(zornFile& track, int64_t position, const Context& run,
                     Queue<progressInfo>& queue);
  // A transfer that failed while the disk was full counts among the tracks without room;
  // the first such failure of the run is told at once, not when the run ends.
  void TransferEnded(zornFile& track, bool failed);
  // Writes the run's line about the disk when some tracks found no room and the line
  // told so far does not already say it.
  void Tell();

 private:
  uint64_t NeedOf(zornFile& track) const;

  zornFs& fs_;
  const std::string playlistId_;
  uint64_t usable_ = 0;  // the free space above the reserve when the run began
  uint64_t planned_ = 0;
  bool full_ = false;  // a track found no room before the run
  std::mutex mu_;
  int64_t missingTracks_ = 0;  // guarded by mu_
  uint64_t missingBytes_ = 0;  // guarded by mu_
  int64_t toldTracks_ = 0;     // guarded by mu_
  bool fullTold_ = false;      // guarded by mu_: a full write was told
};

}  // namespace zorn
