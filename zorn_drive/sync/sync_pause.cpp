// Pausing and resuming the sync (sync/sync_pause.h).
#include "sync/sync_pause.h"

#include "base/log.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

const char* ReasonText(PauseReason reason) {
  return reason == PauseReason::kUser ? "by the user" : "for a metered connection";
}

// Stops what runs: each playlist's run and its pending come-back (the resume brings both
// back), and the transfers reads asked for. The transfers see their context end between two
// chunks of the body, or at once while they wait for a host, and keep the bytes they wrote.
void StopRuns(const PlaylistList& playlists) {
  for (const auto& pl : playlists) {
    MutexLock lock(pl->mu);
    if (pl->Downloading) {
      pl->resumeDue = true;
      if (pl->DownloadCancel) pl->DownloadCancel();
      pl->Downloading.reset();
    }
    if (pl->RerunCancel) {
      pl->resumeDue = true;
      pl->RerunCancel();
      pl->RerunCancel = nullptr;
    }
    if (pl->ReadContext) {
      if (pl->ReadContextCancel) pl->ReadContextCancel();
      pl->ReadContext.reset();
      pl->ReadContextCancel = nullptr;
    }
  }
}

// Reads waiting for bytes of a listed track look again, and fail: no transfer brings the
// bytes while the sync is paused.
void WakeWaitingReads(zornFs& fs, const PlaylistList& playlists) {
  for (const auto& pl : playlists) {
    const auto tracks = pl->TracksSnapshot();
    for (const auto& track : *tracks) {
      const std::string id = track->CurrentId();
      if (fs.cacheOwners.Readers(id) > 0) fs.cacheOwners.Notify(id);
    }
  }
}

// Fetches again the lists of the kept playlists the pause stopped, which starts their runs.
void ResumeRuns(const PlaylistList& playlists) {
  for (const auto& pl : playlists) {
    {
      MutexLock lock(pl->mu);
      if (!pl->resumeDue) continue;
      pl->resumeDue = false;
    }
    pl->GetTracks(true);
  }
}

}  // namespace

bool zornFs::SyncPaused() const {
  return root().Paused.load() || syncPause.metered.load();
}

void zornFs::SetSyncPause(PauseReason reason, bool on) {
  std::lock_guard change(syncPause.changeMu);
  const bool before = SyncPaused();
  std::atomic<bool>& flag = reason == PauseReason::kUser ? root().Paused : syncPause.metered;
  if (flag.exchange(on) == on) return;
  ZLOG("sync {} {}", on ? "paused" : "no longer paused", ReasonText(reason));
  const bool after = SyncPaused();
  if (before == after) return;
  const auto playlists = root().Playlists.Snapshot();
  if (after) {
    StopRuns(*playlists);
    WakeWaitingReads(*this, *playlists);
    return;
  }
  ZLOG("sync resumed");
  ResumeRuns(*playlists);
}

}  // namespace zorn
