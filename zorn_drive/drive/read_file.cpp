// Reads of a track file: served from the cache file, each one counted as listening. A track
// shows its whole size from the moment it is listed, so a read may ask for bytes that are
// not in the cache yet: it waits for them (and has the track fetched ahead of its turn),
// then answers in full. A read of bytes already there never waits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/log.h"
#include "base/posix_io.h"
#include "binding/ntstatus.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// Adds the read of `event` to a queued event of the same track and size.
bool MergePlayEvent(playTime& queued, const playTime& event) {
  if (queued.TrackId != event.TrackId || queued.Total != event.Total) return false;
  queued.Readed += event.Readed;
  queued.Time = std::min(queued.Time, event.Time);
  queued.LastAccess = std::max(queued.LastAccess, event.LastAccess);
  return true;
}

// A read whose bytes could not come fails with an I/O error (EIO): the file is there and
// may be read later, which a refusal (EACCES) would deny. An interrupted read stays so.
Status AsReadError(const Status& waited) {
  if (waited.code() == Status::Code::kNtStatus || waited.code() == Status::Code::kCancelled)
    return waited;
  return Status::Nt(binding::STATUS_UNEXPECTED_IO_ERROR, waited.message());
}

// The size announced for `id` when its last transfer began; 0 without one.
int64_t AnnouncedSizeOf(const zornFs& fs, std::string_view id) {
  ReaderLock state_lock(fs.saveMu);
  const auto& sizes = fs.SizesCacheShared();
  auto it = sizes.find(id);
  return it == sizes.end() ? 0 : it->second;
}

// True when `size` bytes are the whole file announced for `id`. The transfers write a file
// from its start on, so a file of that size holds every byte of it.
bool IsAnnouncedSize(const zornFs& fs, std::string_view id, int64_t size) {
  return size > 0 && AnnouncedSizeOf(fs, id) == size;
}

// Opens the track's cache file for reads when it is there; a file not there yet is no
// error (its transfer has not begun). A link in the file's place is not followed: the drive
// serves cache files only.
Status OpenCache(const zornFs& fs, zornFile& track) ZORN_REQUIRES(track.mu) {
  if (track.openCache) return Status::Ok();
  auto path = fs.CachePath(track.Id);
  if (!path) {
    ZLOG("readfile open err: unsafe track id {:?}", track.Id.view());
    return Status::InvalidArgument("unsafe track id");
  }
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return Status::Ok();
    Status err = Status::FromErrno(errno, "open " + *path);
    ZLOG("readfile open err: {}", err.ToString());
    return err;
  }
  track.openCache = std::move(fd);
  return Status::Ok();
}

// The end of what a read of `length` bytes at `offset` can have: the track's shown size
// ends every read.
int64_t ReadEnd(const zornFile& track, int64_t offset, size_t length) {
  return std::min(offset + static_cast<int64_t>(length), track.ShownSize());
}

// True when the cache file holds every byte of [offset, end) (or all of the track).
// `runEnd`, when given, receives where the file's bytes from 0 end for now: where its
// transfer writes.
bool Present(zornFs& fs, zornFile& track, int64_t offset, int64_t end, int64_t* runEnd = nullptr)
    ZORN_REQUIRES(track.mu) {
  if (track.cacheWhole) return true;
  if (runEnd) *runEnd = 0;
  if (!track.openCache) return false;
  auto path = fs.CachePath(track.Id);
  if (!path) return false;
  const CachePieces::Look look =
      fs.cachePieces.Covers(track.Id.str(), *path, track.openCache.get(), offset, end);
  if (runEnd) *runEnd = look.runEnd;
  // Pieces fetched ahead: the record says which bytes are there.
  if (look.tracked) return look.present;
  if (IsAnnouncedSize(fs, track.Id, look.runEnd)) {
    track.cacheWhole = true;
    return true;
  }
  return look.runEnd >= end;
}

}  // namespace

binding::IoResult zornFile::ReadFile(const Context& ctx, const binding::FileInfo&,
                                     std::span<char> buffer, int64_t offset) {
  zornFs& fs = *myFileSystem;
  // The read's own time: the listening it makes is dated when it was asked, not when its
  // bytes came.
  const auto arrived = std::chrono::system_clock::now();
  bool counted = false;
  if (fs.env().debug) {
    // Once per read, however often it looks at the file while it waits.
    MutexLock lock(mu);
    ZLOG("{} READ FILE offset: {} need: {}", log::Escaped(Id), offset, buffer.size());
  }
  for (;;) {
    std::string id;
    {
      MutexLock lock(mu);
      if (Status opened = OpenCache(fs, *this); !opened.ok()) return {0, opened};
      const int64_t end = ReadEnd(*this, offset, buffer.size());
      if (offset >= ShownSize() || Present(fs, *this, offset, end)) {
        binding::IoResult served = ServeCached(ctx, fs, buffer, offset, arrived, counted);
        // A file cut short while this read looked at it (its transfer started over) is
        // waited for again, never answered as ended.
        if (!served.status.ok() || cacheWhole || offset >= ShownSize() ||
            static_cast<int64_t>(served.bytes) >= end - offset)
          return served;
      }
      id = Id.str();
    }
    if (Status waited = WaitForBytes(ctx, fs, id, offset, buffer.size()); !waited.ok())
      return {0, AsReadError(waited)};
  }
}

std::optional<binding::IoResult> zornFile::ReadWithoutWaiting(const Context& ctx,
                                                              const binding::FileInfo&,
                                                              std::span<char> buffer,
                                                              int64_t offset) {
  zornFs& fs = *myFileSystem;
  MutexLock lock(mu);
  // Only a file seen whole: anything else goes the way of a read that may wait.
  if (!cacheWhole || !openCache || fs.env().debug) return std::nullopt;
  bool counted = false;
  return ServeCached(ctx, fs, buffer, offset, std::chrono::system_clock::now(), counted);
}

binding::IoResult zornFile::ServeCached(const Context& ctx, zornFs& fs, std::span<char> buffer,
                                        int64_t offset,
                                        std::chrono::system_clock::time_point arrived,
                                        bool& counted) {
  if (!counted) {
    playTime event;
    event.TrackId = Id;
    event.Total = ShownSize();
    event.Readed = static_cast<int64_t>(buffer.size());
    event.Time = event.LastAccess = arrived;
    // The event is queued before the read; while 100 events wait, reads wait too. Reads of
    // a track whose event still waits add to it: a player reading a track in small blocks
    // queues one event for many reads, and wakes the intake once for all of them.
    fs.root().PlayedChan->SendMerging(std::move(event), ctx, MergePlayEvent);
    counted = true;
  }
  if (!openCache) return {0, binding::EndOfFile()};
  Result<size_t> n = ReadSomeAt(openCache.get(), buffer, offset);
  if (!n.ok()) return {0, Status::IoError("read: " + n.status().message())};
  if (n.value() == 0 && !buffer.empty()) return {0, binding::EndOfFile()};
  return {n.value(), Status::Ok()};
}

Status zornFile::WaitForBytes(const Context& ctx, zornFs& fs, const std::string& id, int64_t offset,
                              size_t length) {
  Status waited;
  {
    CacheOwners::ReaderHold hold(fs.cacheOwners, id);
    waited = WaitWhileHeld(ctx, fs, id, offset, length);
  }
  // A piece fetch that only this read wanted goes with it.
  if (!waited.ok()) fs.readFetches.CancelUnwaited(fs, id);
  return waited;
}

Status zornFile::WaitWhileHeld(const Context& ctx, zornFs& fs, const std::string& id,
                               int64_t offset, size_t length) {
  const auto limit = fs.env().timing.readWaitLimit;
  auto until = Context::Clock::now() + limit;
  bool asked = false;
  std::optional<uint64_t> seenGeneration;
  for (;;) {
    // Taken before the look at the file: bytes that arrive after it move the generation
    // on, so the wait below cannot miss them.
    const CacheOwners::Fill fill = fs.cacheOwners.FillOf(id);
    int64_t runEnd = 0;
    int64_t end = 0;
    {
      MutexLock lock(mu);
      if (Id != id) return Status::IoError("the track changed while its read waited");
      if (Status opened = OpenCache(fs, *this); !opened.ok()) return opened;
      end = ReadEnd(*this, offset, length);
      if (offset >= ShownSize() || Present(fs, *this, offset, end, &runEnd)) return Status::Ok();
    }
    // Paused: no transfer brings the bytes, and a program is better told at once than
    // after the wait limit. An I/O error (EIO), not a refusal: the file may be read later.
    if (fs.SyncPaused()) {
      ZLOG("read of bytes not cached while the sync is paused: {}", log::Escaped(id));
      return Status::Nt(binding::STATUS_UNEXPECTED_IO_ERROR,
                        "the sync is paused and the bytes are not cached");
    }
    const auto now = Context::Clock::now();
    // The limit runs from the last byte that arrived (or other news of the transfer), not
    // from the read's start.
    if (seenGeneration && *seenGeneration != fill.generation) until = now + limit;
    seenGeneration = fill.generation;
    if (fill.failure && now - fill.failedAt < limit) {
      ZLOG("read failed for {}: {}", log::Escaped(id), fill.failure->ToString());
      return Status::IoError("the track could not be fetched: " + fill.failure->message());
    }
    if (!fill.held && !fs.readFetches.Pending(id)) {
      if (asked) {
        ZLOG("read ended without its bytes: {}", log::Escaped(id));
        return Status::IoError("the track's transfer ended without the bytes asked for");
      }
      if (Status started = fs.readFetches.Start(fs, *this); !started.ok()) {
        ZLOG("read not served: {} {}", log::Escaped(id), started.ToString());
        return Status::IoError(started.message());
      }
      asked = true;
      continue;
    }
    // Far ahead of the transfer: the part asked for is fetched on its own.
    if (offset - runEnd > CachePieces::kPieceBytes) {
      if (const int64_t size = AnnouncedSizeOf(fs, id); size > 0)
        (void)fs.readFetches.StartPieces(fs, *this, id, size, offset, end);
    }
    if (ctx.Done()) return Status::Cancelled("read interrupted");
    if (now >= until) {
      ZLOG("read waited too long for {}", log::Escaped(id));
      return Status::IoError("read waited too long");
    }
    fs.cacheOwners.WaitForChange(id, fill.generation, ctx, until);
  }
}

}  // namespace zorn
