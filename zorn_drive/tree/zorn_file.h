// A track record: one track of a playlist's list, and the object of its file on the drive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/compact_text.h"
#include "base/json_fields.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "base/unique_fd.h"
#include "drive/drive_object.h"
#include "sync/fair_slots.h"
#include "tree/records.h"

namespace zorn {

class zornFs;

class zornFile : public DeniedFile {
 public:
  zornFile() : DeniedFile(/*logRefusals=*/true) {}

  // ---- the file on the drive (drive/read_file.cpp, drive/track_file.cpp) ----
  // Served from the track's cache file; every read becomes a play event.
  binding::IoResult ReadFile(const Context& ctx, const binding::FileInfo& fi,
                             std::span<char> buffer, int64_t offset) override;
  // A read of a whole cache file (the usual read of a synced track), answered at once.
  std::optional<binding::IoResult> ReadWithoutWaiting(const Context& ctx,
                                                      const binding::FileInfo& fi,
                                                      std::span<char> buffer,
                                                      int64_t offset) override;
  // The track's information, with its whole size (ShownSize) from the start.
  Result<binding::Stat> GetFileInformation(const Context& ctx,
                                           const binding::FileInfo& fi) override;
  Status GetFileSecurity(const Context& ctx, const binding::FileInfo& fi, uint32_t requested,
                         binding::SecurityDescriptor& sd) override;

  // A read of the bytes in the cache file, queueing its play event first unless `counted`.
  binding::IoResult ServeCached(const Context& ctx, zornFs& fs, std::span<char> buffer,
                                int64_t offset, std::chrono::system_clock::time_point arrived,
                                bool& counted) ZORN_REQUIRES(mu);
  // Waits until the cache file holds the bytes a read of `length` at `offset` asks for,
  // starting the track's transfer when none is on its way. Fails when the track cannot be
  // fetched, when no byte came for the read wait limit, when the playlist stops being kept,
  // and when the read is interrupted.
  Status WaitForBytes(const Context& ctx, zornFs& fs, const std::string& id, int64_t offset,
                      size_t length) ZORN_EXCLUDES(mu);
  // The wait of WaitForBytes, while the read is registered as waiting for `id`.
  Status WaitWhileHeld(const Context& ctx, zornFs& fs, const std::string& id, int64_t offset,
                       size_t length) ZORN_EXCLUDES(mu);

  // ---- download (sync/track_download.cpp) ----
  // Where a transfer's progress records go: a run's collector, bound to that run, so a
  // transfer that outlives the run (one a read asked for) never waits for a collector that
  // has gone. Empty: nowhere.
  struct ProgressSink {
    Queue<progressInfo>* queue = nullptr;
    Context run;
    void Send(const progressInfo& rec) const {
      if (queue) queue->Send(rec, run);
    }
  };
  // Downloads the track into its cache file unless the file is complete, reporting progress
  // to `progress`. Waits for a slot of `slots` before the transfer; `position` is the
  // track's place in the list.
  Status Download(const Context& ctx, const ProgressSink& progress, FairSlots& slots,
                  int64_t position);
  // The media address of the track in the format the user's settings ask for.
  Result<std::string> getUrl();

  // ---- the listing's information (drive/track_file.cpp) ----
  // The information without a request (the folder listing asks for it), with the error of
  // an add date that is not of the form "YYYY-MM-DD HH:MM:SS" (the times are then absent).
  std::pair<binding::Stat, Status> TrackInfo();

  // ---- locked reads ----
  // The track's id, read under the track lock, for a caller holding neither lock.
  std::string CurrentId() const ZORN_EXCLUDES(mu) {
    MutexLock lock(mu);
    return Id.str();
  }

  // ---- fields ----
  // The order packs the record (20,000 of them with a large library): the cache file's
  // descriptor fits in the padding after the base class, the texts (16 bytes each, see
  // CompactText) and the 8-byte numbers follow without gaps.

  UniqueFd openCache ZORN_GUARDED_BY(mu);  // the cache file as opened for reads

  // The track lock. Guards the track's cache file and its open cache file, and is held
  // together with the playlist lock whenever a text field below changes, so that a holder
  // of either lock reads them safely (a rule of two locks the compiler cannot check: the
  // text fields carry no annotation, and a reader holding neither lock uses CurrentId).
  mutable Mutex mu;

  CompactText Id;  // also the name of the track's cache file
  CompactText Title;
  CompactText Post;
  CompactText Artist;
  CompactText Srv;  // media server number(s), "3,7"
  CompactText Hash;
  CompactText AddDate;  // "YYYY-MM-DD HH:MM:SS", UTC
  CompactText FileFormat;
  CompactText Filename;  // display name on the drive
  CompactText Playlist;  // id of the playlist whose list holds the track
  CompactText Token;     // the token used for the track's download; never saved
  int64_t Sizebyte = 0;  // a track listed with 0 is not shown on the drive
  // The size the media host announced for the track's file, once a transfer of it began;
  // 0 before. Changed under the playlist lock or the track lock (and the state lock where
  // the state file must see it); read without a lock.
  std::atomic<int64_t> HeadSize{0};
  // Set under the track lock once the cache file was seen whole: reads then go straight
  // to it, as for any finished file.
  bool cacheWhole ZORN_GUARDED_BY(mu) = false;

  // The size the drive shows: the announced one once known, the listed one before. A
  // program sees the whole size from the moment the track is listed.
  int64_t ShownSize() const {
    const int64_t announced = HeadSize;
    return announced > 0 ? announced : Sizebyte;
  }
};

// Decoding a track takes its track lock.
std::unique_lock<Mutex> LockForJson(const zornFile* track);

}  // namespace zorn

namespace zorn::json {
template <>
struct FieldsOf<zornFile> {
  static const std::vector<Field<zornFile>>& Table();
};
}  // namespace zorn::json
