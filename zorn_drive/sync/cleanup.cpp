// Storage clean-up and removal: the cache keeps only tracks that a kept playlist lists.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/posix_io.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// Track ids of every kept playlist but `except`. Reads each list through its snapshot, so
// it never waits for another playlist's lock (the caller may hold its own).
std::set<std::string> KeptTrackIds(const zornRootDir& root, const zornPlaylistDir* except) {
  std::set<std::string> ids;
  // Each snapshot is held for its loop (a range-for keeps only the vector's reference).
  const auto playlists = root.Playlists.Snapshot();
  for (const auto& pl : *playlists) {
    if (pl.get() == except || !pl->Download) continue;
    const auto tracks = pl->TracksSnapshot();
    for (const auto& track : *tracks) ids.insert(track->CurrentId());
  }
  return ids;
}

// The service's own files share the storage folder with the cache: the state file, its
// temporary copies and the log. A track id that names one of them, or any name the
// clean-up passes by for their sake, would show, serve and overwrite that file.
bool IsServiceFileName(std::string_view name) {
  return name.front() == '.' || name.ends_with(".json") || name.ends_with(".log") ||
         name.find(".log.") != std::string_view::npos || name.ends_with(CachePieces::kRecordSuffix);
}

// The track id whose pieces a record name keeps, for a record's name.
std::optional<std::string> RecordOwner(std::string_view name) {
  if (!name.ends_with(CachePieces::kRecordSuffix)) return std::nullopt;
  name.remove_suffix(CachePieces::kRecordSuffix.size());
  return std::string(name);
}

bool IsSafeCacheName(std::string_view id) {
  return !id.empty() && id.size() <= 200 && !IsServiceFileName(id) &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> zornFs::CachePath(std::string_view trackId) const {
  if (!IsSafeCacheName(trackId)) return std::nullopt;
  return env_.storageDir + "/" + std::string(trackId);
}

bool zornFs::ListedByKeptPlaylist(const std::string& trackId) const {
  return KeptTrackIds(root(), nullptr).count(trackId) != 0;
}

void zornFs::CleanupStorage() {
  const std::set<std::string> shouldBe = KeptTrackIds(root(), nullptr);
  std::vector<std::string> names;
  {
    FolderListing listing(env_.storageDir);
    while (std::optional<std::string> name = listing.Next()) names.push_back(std::move(*name));
    if (!listing.status().ok()) ZLOG("cleanup err: {}", listing.status().ToString());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (std::optional<std::string> owner = RecordOwner(name)) {
      // A record goes with its file (sorted after it), never while its file is written.
      if (shouldBe.count(*owner) || !cacheOwners.UnlessHeld(*owner, [&] {
            ::unlink((env_.storageDir + "/" + name).c_str());
            cachePieces.Forget(*owner);
          }))
        continue;
      ZLOG("removed: {}", name);
      continue;
    }
    if (shouldBe.count(name) || name.front() == '.' || name.ends_with(".json") ||
        name.ends_with(".log") || name.ends_with(".log.1"))
      continue;
    const std::string path = env_.storageDir + "/" + name;
    // A file that a transfer is writing goes when that transfer ends (track_download.cpp).
    if (!cacheOwners.UnlessHeld(name, [&] {
          if (::unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM))
            ::rmdir(path.c_str());
        }))
      continue;
    ZLOG("removed: {}", name);
  }
}

void zornPlaylistDir::RemoveFiles() {
  zornFs& fs = *myFileSystem;
  {
    MutexLock lock(mu);
    if (DownloadCancel) DownloadCancel();
    if (RerunCancel) RerunCancel();
    // Reads waiting for a track of the playlist fail once its transfers end.
    if (ReadContextCancel) ReadContextCancel();
    ReadContext.reset();
    ReadContextCancel = nullptr;
    Download = false;
    Count = 0;
    FolderName.clear();  // a stable folder name stays only while the playlist is kept
    // A track that another kept playlist lists stays: that playlist still shows it.
    const std::set<std::string> keep = KeptTrackIds(fs.root(), this);
    const auto tracks = TracksSnapshot();
    for (const auto& track : *tracks) {
      MutexLock track_lock(track->mu);
      auto path = fs.CachePath(track->Id);
      if (!path) {
        ZLOG("unsafe track id skipped: {:?}", track->Id.view());
        continue;
      }
      if (keep.count(track->Id.str())) continue;
      if (::access(path->c_str(), F_OK) == 0) {
        track->HeadSize = 0;
        ::unlink(path->c_str());
      }
      // After the file: a record left alone names nothing, a file left alone with holes
      // would pass for whole.
      ::unlink(CachePieces::RecordPath(*path).c_str());
      fs.cachePieces.Forget(track->Id.str());
    }
    Tracks.store(std::make_shared<const TrackList>());
  }
  PrintProgress(0, 0, 0);
}

}  // namespace zorn
