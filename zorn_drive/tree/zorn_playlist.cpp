/*
 * Reads the track list two ways: a snapshot that is never null, and a lookup by position under the
 * playlist lock.
 */
#include "tree/zorn_playlist.h"

namespace zorn {

std::shared_ptr<const TrackList> zornPlaylistDir::TracksSnapshot() const {
  auto list = Tracks.load();
  return list ? list : std::make_shared<const TrackList>();
}

std::shared_ptr<zornFile> zornPlaylistDir::GetTrack(int64_t position) const {
  MutexLock lock(mu);
  auto list = Tracks.load();
  // A null list, a negative position or one past the end (3 in a three-track list) gives null.
  if (!list || position < 0 || position >= static_cast<int64_t>(list->size())) return nullptr;
  return (*list)[static_cast<size_t>(position)];
}

}  // namespace zorn
