// Track lists: fetching a kept playlist's list from the service and laying it over the
// playlist's track records.
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "sync/service_call.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// Lays the answer over `list`, cut to the `count` tracks asked for: a service that sends
// more must not make the service name, download and keep more. Returns the error to log;
// `out` holds the new list when the answer was an array (also when a field of it had the
// wrong type).
Status OverlayTracks(std::string_view body, const TrackList& list, int64_t count,
                     std::optional<TrackList>* out) {
  json::Document doc;
  if (Status s = json::Parse(body, &doc); !s.ok()) return s;
  const json::Value tracks = doc.root();
  if (tracks.is_null()) {
    out->emplace();
    return Status::Ok();
  }
  json::DecodeErrors errors(json::Source::kService);
  if (!tracks.is_array()) {
    errors.WrongType("Tracks", tracks, "array");
    return errors.ToStatus();
  }
  size_t limit = SIZE_MAX;
  if (count >= 0 && tracks.size() > static_cast<size_t>(count)) {
    ZLOG("track list of {} entries cut to {}", tracks.size(), count);
    limit = static_cast<size_t>(count);
  }
  out->emplace(json::OverlayList(tracks, list, errors, "Tracks", limit));
  return errors.ToStatus();
}

std::vector<std::string> TrackIds(const TrackList& list) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const auto& track : list) ids.push_back(track->CurrentId());
  return ids;
}

}  // namespace

void zornPlaylistDir::GetTracks(bool update) {
  if (!Download) return;
  // Decided before a task starts, so a burst of lookups or commands starts at most one.
  if (!TakeFetchTurn(update)) return;
  if (Status started =
          myFileSystem.load()->Spawn([self = shared_from_this()] { self->FetchWhileAsked(); });
      !started.ok()) {
    ZLOG("track list not fetched: {}", started.ToString());
    MutexLock lock(mu);
    plsChanLocker->release();  // the next ask tries again
  }
}

void zornPlaylistDir::tryDownloadPlaylist(bool update) {
  if (TakeFetchTurn(update)) FetchWhileAsked();
}

bool zornPlaylistDir::TakeFetchTurn(bool update) {
  const DriveEnv& env = (*myFileSystem).env();
  MutexLock lock(mu);
  const bool forced = update;
  if (!LastSync || env.Now() - *LastSync > env.timing.listFreshness) update = true;
  if (!plsChanLocker) plsChanLocker = std::make_shared<std::binary_semaphore>(1);
  if (!update) return false;
  // Paused: no list fetch starts. The resume fetches the list this ask wanted.
  if (myFileSystem.load()->SyncPaused()) {
    resumeDue = true;
    return false;
  }
  // One fetch of a list at a time. An ask that finds one running is decided here, under
  // the lock, so a burst of lookups gives one request: an unforced ask adds nothing (the
  // running fetch is as fresh as it could get), a forced one (a sync command, whose count
  // must reach the service) is remembered and fetched once more when the running one
  // ends, however many arrive meanwhile.
  if (!plsChanLocker->try_acquire()) {
    if (forced) fetchAgain = true;
    return false;
  }
  return true;
}

void zornPlaylistDir::FetchWhileAsked() {
  for (;;) {
    fetchTracks();
    MutexLock lock(mu);
    // A playlist that stopped being kept meanwhile is not fetched again.
    if (!fetchAgain || !Download) {
      fetchAgain = false;
      plsChanLocker->release();
      return;
    }
    fetchAgain = false;
  }
}

void zornPlaylistDir::fetchTracks() {
  zornFs& fs = *myFileSystem;
  std::string path;
  {
    MutexLock lock(mu);
    path = Playlist;
  }
  // The list's address comes from the service; anything but a path on the API host (such
  // as "@other.host/x") would send the token to another host.
  if (path.empty() || path.front() != '/') {
    ZLOG("playlist address is not a path on the API host, not fetched: {:?}", path);
    return;
  }
  const int64_t count = Count.load();
  http::Request req;
  // The list's address carries its query ("?id=..."), which the token follows.
  req.url = ServiceAddress(fs, path + "&", "&count=" + std::to_string(count) + "&GEO=RU");
  // A list fetch holds the playlist's fetch token: a server that never finishes its answer
  // must not keep the list from ever being fetched again.
  Result<http::Response, http::Error> answer =
      CallService(fs, fs.TaskContext(), fs.env().timing.requestLimit, req,
                  {"dwonload pls failed", "dwonload pls read failed"});
  if (!answer.ok()) return;
  const std::string& body = answer->body;

  MutexLock lock(mu);
  const std::vector<std::string> idsBefore = TrackIds(*TracksSnapshot());
  const NamesById namesBefore = GivenNames(*TracksSnapshot());
  std::optional<TrackList> fresh;
  Status decoded = OverlayTracks(body, *TracksSnapshot(), count, &fresh);
  if (fresh) {
    Tracks.store(std::make_shared<const TrackList>(std::move(*fresh)));
    // Named at once: a record that now holds another track must not go on answering to
    // the old track's name until the next run names it.
    NameTracks(*this, namesBefore);
  }
  if (!decoded.ok()) {
    ZLOG("dwonload pls json failed: {} {}",
         log::Excerpt(log::WithoutSecret(decoded.ToString(), fs.root().Token)),
         log::Excerpt(log::WithoutSecret(body, fs.root().Token)));
    return;
  }
  auto tracks = TracksSnapshot();
  for (const auto& track : *tracks) {
    MutexLock track_lock(track->mu);
    track->Playlist = Id;
    ReaderLock state_lock(fs.saveMu);
    const auto& sizes = fs.SizesCacheShared();
    if (auto it = sizes.find(track->Id); it != sizes.end()) track->HeadSize = it->second;
  }
  LastSync = fs.env().Now();
  ZLOG("loaded: {} tracks", tracks->size());
  fs.CleanupStorage();
  // The records are matched by position: when the list moved, a running run would go on
  // downloading the old ids into records that now hold other tracks, under old names. It
  // makes way for a run over the new list; its transfers of ids no list names any more
  // delete their files as they end.
  if (Downloading && TrackIds(*tracks) != idsBefore) {
    if (DownloadCancel) DownloadCancel();
    Downloading.reset();
  }
  // A pause that came while the list was on its way: the run starts with the resume.
  if (!Downloading && fs.SyncPaused()) {
    resumeDue = true;
    return;
  }
  if (!Downloading) {
    if (DownloadCancel) DownloadCancel();
    // This run fetches every track still missing: a pending come-back has nothing left.
    if (RerunCancel) RerunCancel();
    RerunCancel = nullptr;
    auto [runCtx, cancelRun] = Context::WithCancel(fs.TaskContext());
    Downloading = runCtx;
    DownloadCancel = cancelRun;
    // A hand-off of its own for every run: the collector of a cancelled run may still be
    // taking records, and would take the next run's first records with them.
    progress = std::make_shared<Queue<progressInfo>>(0);
    if (Status started = fs.Spawn([self = shared_from_this(), run = Downloading.value(),
                                   queue = progress] { self->downloadFiles(run, queue); });
        !started.ok()) {
      // No run: the next fetch starts one.
      ZLOG("download run not started: {}", started.ToString());
      DownloadCancel();
      Downloading.reset();
    }
  }
}

}  // namespace zorn
