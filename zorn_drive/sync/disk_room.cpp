#include "sync/disk_room.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "tree/zorn_fs.h"

namespace zorn {

uint64_t DiskReserve(uint64_t diskTotal, int64_t overrideBytes) {
  if (overrideBytes >= 0) return static_cast<uint64_t>(overrideBytes);
  return std::max<uint64_t>(uint64_t{1} << 30, diskTotal / 20);
}

RunRoom::RunRoom(zornFs& fs, std::string playlistId) : fs_(fs), playlistId_(std::move(playlistId)) {
  Result<platform::DiskSpace> disk = platform::DiskSpaceOf(fs.env().storageDir);
  if (!disk.ok()) {
    // Without figures the run goes on as before: a full disk still stops it.
    ZLOG("disk space: {}", disk.status().ToString());
    usable_ = UINT64_MAX;
    fs_.diskFull = false;
    return;
  }
  const uint64_t reserve = DiskReserve(disk->total, fs.env().timing.diskReserve);
  usable_ = disk->available > reserve ? disk->available - reserve : 0;
  // Room again (the user freed some): transfers may start.
  if (usable_ > 0) fs_.diskFull = false;
}

uint64_t RunRoom::NeedOf(zornFile& track) const {
  std::string id;
  int64_t listed = 0;
  {
    MutexLock lock(track.mu);
    id = track.Id.str();
    listed = track.Sizebyte;
  }
  auto path = fs_.CachePath(id);
  struct stat st {};
  const int64_t have = path && ::stat(path->c_str(), &st) == 0 ? st.st_size : 0;
  // A whole cache file needs nothing, whatever the list says: the host may send another
  // size than the listed one (another format, tags).
  if (have > 0) {
    ReaderLock state_lock(fs_.saveMu);
    const auto& sizes = fs_.SizesCacheShared();
    if (auto it = sizes.find(id); it != sizes.end() && it->second == have) return 0;
  }
  return listed > have ? static_cast<uint64_t>(listed - have) : 0;
}

RunRoom::Plan RunRoom::PlanFor(zornFile& track) {
  const uint64_t need = NeedOf(track);
  if (need == 0) return Plan::kWhole;
  if (!full_ && need <= usable_ - planned_) {
    planned_ += need;
    return Plan::kFits;
  }
  full_ = true;
  return Plan::kNoRoom;
}

bool RunRoom::Stopped(Plan plan) const {
  return plan == Plan::kNoRoom || (plan == Plan::kFits && fs_.diskFull);
}

void RunRoom::ReportMissing(zornFile& track, int64_t position, const Context& run,
                            Queue<progressInfo>& queue) {
  progressInfo rec;
  {
    MutexLock lock(track.mu);
    rec.Playlist = track.Playlist;
    rec.Name = track.Filename;
  }
  rec.Id = position;
  rec.Started = std::chrono::system_clock::now();
  rec.Missing = "disk_full";
  const uint64_t need = NeedOf(track);
  {
    std::lock_guard lock(mu_);
    ++missingTracks_;
    missingBytes_ += need;
  }
  queue.Send(rec, run);
}

void RunRoom::TransferEnded(zornFile& track, bool failed) {
  if (!failed || !fs_.diskFull) return;
  const uint64_t need = NeedOf(track);
  bool first = false;
  {
    std::lock_guard lock(mu_);
    ++missingTracks_;
    missingBytes_ += need;
    first = !fullTold_;
    fullTold_ = true;
  }
  // The user hears of a full disk while the run's other transfers still wind down.
  if (first) Tell();
}

void RunRoom::Tell() {
  int64_t tracks = 0;
  uint64_t bytes = 0;
  {
    std::lock_guard lock(mu_);
    tracks = missingTracks_;
    bytes = missingBytes_;
    if (tracks == toldTracks_) return;
    toldTracks_ = tracks;
  }
  uint64_t free = 0;
  if (Result<platform::DiskSpace> disk = platform::DiskSpaceOf(fs_.env().storageDir); disk.ok()) {
    const uint64_t reserve = DiskReserve(disk->total, fs_.env().timing.diskReserve);
    free = disk->available > reserve ? disk->available - reserve : 0;
  }
  ZLOG("not enough disk space for {} tracks of {}: {} bytes needed, {} free", tracks, playlistId_,
       bytes, free);
  // A line of its own, without "message" or "playlist" at the top: front ends that do
  // not know it drop it.
  json::Json room = json::Json::object();
  room["playlist"] = playlistId_;
  room["tracks"] = tracks;
  room["needed"] = bytes;
  room["free"] = free;
  json::Json line = json::Json::object();
  line["disk"] = std::move(room);
  if (auto* out = fs_.env().out) out->Write(json::Dump(line, json::Style::kCompact));
}

}  // namespace zorn
