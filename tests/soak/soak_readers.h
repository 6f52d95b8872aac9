// The programs that read through the drive during the soak: players, which read whole
// tracks the way a DJ program plays them, and samplers, which read small pieces of tracks
// and keep count of every byte they asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace zorn::soak {

// What all readers did; every read() call on a track reaches the service once.
struct ReadCounters {
  std::atomic<int64_t> reads{0};       // read() calls made on open track files
  std::atomic<int64_t> bytesAsked{0};  // the lengths those calls asked for
  std::atomic<int64_t> bytesGot{0};
  std::atomic<int64_t> tracksPlayed{0};
  std::atomic<int64_t> openFailures{0};  // a track gone or not yet downloaded
  std::atomic<int64_t> readFailures{0};  // an error from a read of an open track
  std::atomic<int64_t> progress{0};      // moves whenever any reader finishes a call
};

// A folder of the drive with the names of its tracks, as a listing shows them.
std::vector<std::string> ListFolder(const std::string& folder);
// The folder of the drive whose name holds `name`, or "" when none does.
std::string FindFolder(const std::string& mount, const std::string& name);

// Reads random tracks of the folders whose names hold one of `folderNames`: a tenth first,
// then, after `pause`, the rest, so that the service sees a listen it reports.
class Player {
 public:
  Player(std::string mount, std::vector<std::string> folderNames, int pauseMs, unsigned seed,
         ReadCounters& counters);
  // One track; returns after the track was read or could not be.
  void PlayOne();

 private:
  bool ReadRange(int fd, int64_t from, int64_t to);

  std::string mount_;
  std::vector<std::string> folderNames_;
  int pauseMs_;
  std::mt19937 rng_;
  ReadCounters& counters_;
};

// Reads 512-byte pieces of its own tracks, never more than a quarter of a track, so the
// service keeps every read of them in its listening table without reporting it.
class Sampler {
 public:
  Sampler(std::vector<std::string> paths, unsigned seed, ReadCounters& counters);
  // One piece of one track; false once every track's quarter is used up.
  bool SampleOne();
  // Bytes asked for by track path.
  const std::map<std::string, int64_t>& asked() const { return asked_; }
  int64_t budgetReads() const;

 private:
  std::vector<std::string> paths_;
  std::map<std::string, int64_t> sizes_;
  std::map<std::string, int64_t> asked_;
  std::mt19937 rng_;
  ReadCounters& counters_;
};

constexpr int64_t kSamplePiece = 512;

}  // namespace zorn::soak
