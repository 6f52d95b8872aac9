/*
 * Starts, on behalf of reads, whole-track transfers and ranged piece fetches under the playlist's
 * read context. `pending_` keeps one read-started transfer per track. `pieceFetches_` holds each
 * piece fetch's cancel under a key of its own, so several fetches of one id can be told apart.
 * `piecesRefused_` records failed piece fetches so that reads of that track fall back to the
 * transfer for a while. Every path that ends a transfer or fetch notifies `cacheOwners`, so
 * waiting reads look again.
 */
#include "sync/read_fetches.h"

#include <algorithm>

#include "base/log.h"
#include "sync/piece_fetch.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// `position` is the track's index in its playlist's list, passed on to Download.
struct ListedTrack {
  std::shared_ptr<zornPlaylistDir> playlist;
  std::shared_ptr<zornFile> track;
  int64_t position = 0;
};

// The kept playlist whose list holds the record `track`, and the record as shared.
std::optional<ListedTrack> FindListed(const zornFs& fs, const zornFile& track,
                                      const std::string& playlistId) {
  const auto playlists = fs.root().Playlists.Snapshot();
  for (const auto& playlist : *playlists) {
    if (!playlist->Download || playlist->CurrentId() != playlistId) continue;
    const auto tracks = playlist->TracksSnapshot();
    // Matched by identity, not by id: only the list holding this very record counts.
    auto it = std::find_if(tracks->begin(), tracks->end(),
                           [&](const auto& listed) { return listed.get() == &track; });
    if (it != tracks->end())
      return ListedTrack{playlist, *it, static_cast<int64_t>(it - tracks->begin())};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Context> zornPlaylistDir::ReadFetchContext() {
  MutexLock lock(mu);
  // Paused: no transfer starts (checked under the lock the pause takes to stop them).
  if (!Download || myFileSystem.load()->SyncPaused()) return std::nullopt;
  // Made on first need and then shared by every read fetch of the playlist, so cancelling it ends
  // them all.
  if (!ReadContext) {
    auto [ctx, cancel] = Context::WithCancel(myFileSystem.load()->TaskContext());
    ReadContext = std::move(ctx);
    ReadContextCancel = std::move(cancel);
  }
  return ReadContext;
}

Status ReadFetches::Start(zornFs& fs, const zornFile& track) {
  std::string id;
  std::string playlistId;
  {
    // Copied under the track's lock so that FindListed runs without holding it.
    MutexLock lock(track.mu);
    id = track.Id.str();
    playlistId = track.Playlist.str();
  }
  std::optional<ListedTrack> listed = FindListed(fs, track, playlistId);
  if (!listed) return Status::NotFound("no kept playlist lists " + id);
  std::optional<Context> ctx = listed->playlist->ReadFetchContext();
  if (!ctx) return Status::NotFound("playlist no longer kept");
  {
    std::lock_guard lock(mu_);
    // A second Start while the first transfer is still going returns Ok and starts nothing.
    if (!pending_.insert(id).second) return Status::Ok();
  }
  ZLOG("read asks for: {}", log::Escaped(id));
  // The bytes it brings count in the progress of the playlist's run, when one is going, like
  // those of the run's own transfers.
  zornPlaylistDir::RunHandle run = listed->playlist->CurrentRun();
  // `listed` is captured by value, so its shared pointers keep the playlist and track alive while
  // the task runs.
  Status started = fs.Spawn([this, &fs, listed = *listed, ctx = *ctx, id, run] {
    zornFile::ProgressSink progress;
    if (run.run && run.progress) progress = {run.progress.get(), *run.run};
    // `slots_` lets at most two of these transfers run at once, granted in the order they were
    // asked for.
    Status s = listed.track->Download(ctx, progress, slots_, listed.position);
    if (!s.ok()) ZLOG("read fetch err: {} {}", log::Escaped(id), s.ToString());
    Ended(fs, id);
  });
  // The spawn failed, so the id leaves `pending_` and a later read can try again.
  if (!started.ok()) Ended(fs, id);
  return started;
}

bool ReadFetches::Pending(const std::string& id) const {
  std::lock_guard lock(mu_);
  return pending_.count(id) != 0;
}

Status ReadFetches::StartPieces(zornFs& fs, zornFile& track, const std::string& id, int64_t size,
                                int64_t from, int64_t to) {
  // Ok on purpose: the read waits for the transfer instead.
  if (PiecesRefused(id, fs.env().timing.readWaitLimit)) return Status::Ok();
  std::optional<std::string> path = fs.CachePath(id);
  if (!path) return Status::InvalidArgument("unsafe track id");
  PieceRequest request{id, *path, "", "", size, {}};
  std::optional<Context> playlistCtx;
  {
    std::string playlistId;
    {
      MutexLock lock(track.mu);
      // The record now holds another track, so this read's fetch is no longer wanted.
      if (track.Id != id) return Status::Ok();
      playlistId = track.Playlist.str();
      request.token = track.Token.empty() ? fs.root().Token : track.Token.str();
    }
    std::optional<ListedTrack> listed = FindListed(fs, track, playlistId);
    if (!listed) return Status::NotFound("no kept playlist lists " + id);
    playlistCtx = listed->playlist->ReadFetchContext();
    if (!playlistCtx) return Status::NotFound("playlist no longer kept");
  }
  Result<std::string> url = track.getUrl();
  if (!url.ok()) return url.status();
  request.url = url.value();
  // Nothing comes back when the asked pieces are already there or reserved by another fetch.
  std::optional<CachePieces::Span> span = fs.cachePieces.Reserve(id, *path, size, from, to);
  if (!span) return Status::Ok();
  request.span = *span;
  // A fetch of its own, cancelled with the playlist's reads, or when the reads that wanted
  // it are gone.
  auto [ctx, cancel] = Context::WithCancel(*playlistCtx);
  uint64_t key = 0;
  {
    std::lock_guard lock(mu_);
    key = nextPieceFetch_++;
    pieceFetches_.emplace(id, std::make_pair(key, cancel));
  }
  // Runs exactly once per fetch, either in the task or on a failed spawn: it frees the
  // reservation, drops only this fetch's entry and wakes the readers.
  auto ended = [this, &fs, id, key, span = *span] {
    fs.cachePieces.Unreserve(id, span);
    {
      std::lock_guard lock(mu_);
      for (auto [it, end] = pieceFetches_.equal_range(id); it != end; ++it) {
        if (it->second.first == key) {
          pieceFetches_.erase(it);
          break;
        }
      }
    }
    fs.cacheOwners.Notify(id);
  };
  Status started = fs.Spawn([this, &fs, request, ctx = ctx, ended] {
    // Acquire fails when `ctx` ends while waiting; nothing is then fetched, but `ended` still
    // runs.
    if (pieceSlots_.Acquire(ctx)) {
      SlotHold slot(pieceSlots_);
      Status s = FetchPieces(fs, request, ctx);
      // Only failures that were not caused by cancellation mark the id as refused.
      if (!s.ok() && !ctx.Done()) {
        ZLOG("piece fetch err, reads wait for the transfer: {} {}", log::Escaped(request.id),
             s.ToString());
        std::lock_guard lock(mu_);
        piecesRefused_[request.id] = Context::Clock::now();
      } else if (!s.ok()) {
        ZLOG("piece fetch cancelled: {}", log::Escaped(request.id));
      }
    }
    ended();
  });
  if (!started.ok()) ended();
  return started;
}

bool ReadFetches::PiecesRefused(const std::string& id, Context::Clock::duration forHowLong) const {
  std::lock_guard lock(mu_);
  auto it = piecesRefused_.find(id);
  return it != piecesRefused_.end() && Context::Clock::now() - it->second < forHowLong;
}

void ReadFetches::CancelUnwaited(zornFs& fs, const std::string& id) {
  if (fs.cacheOwners.Readers(id) != 0) return;
  std::lock_guard lock(mu_);
  // Only calls the cancels; each fetch's entry is removed by its own `ended`.
  for (auto [it, end] = pieceFetches_.equal_range(id); it != end; ++it) it->second.second();
}

void ReadFetches::Ended(zornFs& fs, const std::string& id) {
  {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  }
  // Reads waiting for the track look again: the transfer may have ended without taking
  // the file at all (its playlist went first).
  fs.cacheOwners.Notify(id);
}

}  // namespace zorn
