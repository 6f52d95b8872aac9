// A playlist record: one playlist of the catalogue, and the object of its folder on the
// drive.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json_fields.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "drive/drive_naming.h"
#include "drive/drive_object.h"
#include "tree/records.h"
#include "tree/zorn_file.h"

namespace zorn {

using TrackList = std::vector<std::shared_ptr<zornFile>>;

class zornPlaylistDir : public DeniedFile, public std::enable_shared_from_this<zornPlaylistDir> {
 public:
  zornPlaylistDir() : DeniedFile(/*logRefusals=*/false) {}

  // ---- the folder on the drive (drive/playlist_folder.cpp) ----
  // Lists the tracks with a non-zero listed size, in list order.
  Status FindFiles(const Context& ctx, const binding::FileInfo& fi, std::string_view pattern,
                   const binding::FillFunc& fill) override;
  Result<binding::Stat> GetFileInformation(const Context& ctx,
                                           const binding::FileInfo& fi) override;
  // Success with an empty descriptor.
  Status GetFileSecurity(const Context& ctx, const binding::FileInfo& fi, uint32_t requested,
                         binding::SecurityDescriptor& sd) override;

  // ---- fields ----
  // The playlist lock. Guards the fields marked below; held while the folder is listed and
  // while a track is looked up by position. Lock order: playlist lock, then track lock,
  // then the state lock `saveMu`; nobody takes a playlist or track lock holding `saveMu`.
  mutable Mutex mu;

  std::string Id ZORN_GUARDED_BY(mu);
  std::string Name ZORN_GUARDED_BY(mu);
  std::string Owner ZORN_GUARDED_BY(mu);
  std::string Category ZORN_GUARDED_BY(mu);
  std::string Playlist ZORN_GUARDED_BY(mu);  // path and query of the track list
  std::atomic<int64_t> Count{0};
  std::atomic<bool> Download{false};  // the user keeps this playlist
  // Written under mu; readers without the lock take a snapshot of the whole list.
  json::SharedList<zornFile> Tracks{std::make_shared<const TrackList>()};
  // The folder's name under stable naming, given once while the playlist is kept.
  std::string FolderName ZORN_GUARDED_BY(mu);

  // Run-time fields, never saved.
  std::optional<Context::Clock::time_point> LastSync ZORN_GUARDED_BY(mu);
  std::optional<Context> Downloading ZORN_GUARDED_BY(mu);
  CancelFunc DownloadCancel ZORN_GUARDED_BY(mu);
  std::shared_ptr<Queue<progressInfo>> progress ZORN_GUARDED_BY(mu);
  std::shared_ptr<std::binary_semaphore> plsChanLocker ZORN_GUARDED_BY(mu);  // the fetch token
  bool fetchAgain ZORN_GUARDED_BY(mu) = false;  // a forced fetch was asked for while one ran
  bool firstRun ZORN_GUARDED_BY(mu) = false;
  // A pause stopped the playlist's run, or kept a fetch of its list from starting: the
  // resume fetches the list again, and so starts a run for what is still missing.
  bool resumeDue ZORN_GUARDED_BY(mu) = false;
  // The listed tracks by name (drive/drive_naming.cpp), made from the current list.
  std::shared_ptr<const TrackNameIndex> trackNames ZORN_GUARDED_BY(mu);
  // The pending come-back of a run that ended with failed tracks.
  CancelFunc RerunCancel ZORN_GUARDED_BY(mu);
  // The context of the transfers that reads of the playlist's tracks asked for; made when
  // the first is asked for, ended when the playlist stops being kept.
  std::optional<Context> ReadContext ZORN_GUARDED_BY(mu);
  CancelFunc ReadContextCancel ZORN_GUARDED_BY(mu);

  // The context for a transfer a read asks for; nothing when the playlist is not kept.
  std::optional<Context> ReadFetchContext() ZORN_EXCLUDES(mu);

  // ---- track list (sync/track_list.cpp) ----
  // Starts a background fetch of the track list when the playlist is kept. With `update`
  // off the fetch happens only when the list is older than a minute.
  void GetTracks(bool update);
  // The same fetch on the caller's task. While another fetch of the playlist runs it
  // returns at once; a forced one is then fetched again when that one ends.
  void tryDownloadPlaylist(bool update);
  // Whether a fetch is due (forced, or the list is older than a minute) and none runs; the
  // caller then holds the playlist's fetch token and must run FetchWhileAsked. A forced ask
  // that finds a fetch running is remembered for when it ends.
  bool TakeFetchTurn(bool update);
  // Fetches the list, and again as long as forced asks came meanwhile; then gives the
  // fetch token back.
  void FetchWhileAsked();
  // One request of the list, its overlay, the clean-up and the start of a run.
  void fetchTracks();

  // ---- download runs (sync/download_run.cpp) ----
  // One download run over the current list; runs on its own task. The run's context and
  // hand-off are those it was started with: by the time the task runs, a newer run may
  // have taken its place in `Downloading` and `progress`.
  void downloadFiles(const Context& run, const std::shared_ptr<Queue<progressInfo>>& queue);
  // The same for the run registered in `Downloading` and `progress`.
  void downloadFiles();
  // Forgets `run` as the playlist's active run, unless a newer run took its place; a run
  // that ended with `failed` and was not cancelled comes back (ScheduleRerun).
  void EndRun(const Context& run, const Status& failed);
  // After a run that ended with failed tracks: a fetch of the list, and so a run for the
  // tracks still missing, `rerunDelay` from now, unless a run starts before. The caller
  // holds mu.
  void ScheduleRerun() ZORN_REQUIRES(mu);

  // ---- progress (sync/progress.cpp) ----
  // The collector of one run's progress records from `queue`; returns when `ctx` ends.
  void ProgressWriter(const Context& ctx, const std::shared_ptr<Queue<progressInfo>>& queue);
  // The same, reading the playlist's `progress`.
  void ProgressWriter(const Context& ctx);
  // Writes the playlist's progress line.
  void PrintProgress(int64_t count, int64_t done, double speed);

  // ---- clean-up (sync/cleanup.cpp) ----
  // Stops keeping the playlist: cancels its run, deletes its cached tracks, empties its
  // list and reports zeros to the front end.
  void RemoveFiles();

  // ---- locked reads (here and tree/zorn_playlist.cpp) ----
  // The playlist's id, read under the playlist lock.
  std::string CurrentId() const ZORN_EXCLUDES(mu) {
    MutexLock lock(mu);
    return Id;
  }

  // The registered run and its progress hand-off, read under the playlist lock.
  struct RunHandle {
    std::optional<Context> run;
    std::shared_ptr<Queue<progressInfo>> progress;
  };
  RunHandle CurrentRun() const ZORN_EXCLUDES(mu) {
    MutexLock lock(mu);
    return {Downloading, progress};
  }

  // The current track list (a snapshot; never null).
  std::shared_ptr<const TrackList> TracksSnapshot() const;
  // The track at `position`, or null when the list is shorter. Takes the playlist lock.
  std::shared_ptr<zornFile> GetTrack(int64_t position) const;
};

// Decoding a playlist takes its playlist lock.
std::unique_lock<Mutex> LockForJson(const zornPlaylistDir* playlist);

}  // namespace zorn

namespace zorn::json {
template <>
struct FieldsOf<zornPlaylistDir> {
  static const std::vector<Field<zornPlaylistDir>>& Table();
};
}  // namespace zorn::json
