// One track's download into its cache file.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/log.h"
#include "base/posix_io.h"
#include "drive/track_naming.h"
#include "http/form_encoding.h"
#include "sync/download_retry.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

constexpr size_t kChunk = 64 * 1024;

// A listing sets `HeadSize` to whatever the cache file holds at that moment, also to the
// length of a file that a failed or killed transfer left short, so `HeadSize` alone cannot
// tell a whole file. The size the media host announced for this id is what the file has
// when whole; without one (the service was killed before it saved the announcement) the
// file cannot be trusted and is fetched again.
bool AgreesWithAnnouncedSize(const zornFs& fs, const std::string& id, int64_t size) {
  ReaderLock state_lock(fs.saveMu);
  const auto& sizes = fs.SizesCacheShared();
  auto it = sizes.find(id);
  return it != sizes.end() && it->second == size;
}

// The size of `id`'s cache file when it is whole, setting the record's HeadSize to it. A
// file is whole when its size is the one announced for it and either the record learnt that
// size from a finished transfer or the transfer that just ended in this process, perhaps of
// another record of the same id, wrote it whole. The caller holds the id's claim.
std::optional<int64_t> CompleteSize(zornFs& fs, zornFile& track, const std::string& id,
                                    const std::string& path) {
  MutexLock lock(track.mu);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
  if (!AgreesWithAnnouncedSize(fs, id, st.st_size)) return std::nullopt;
  // A file that reads fetched pieces of is whole when its record names every piece; its
  // size says nothing of the holes between them.
  if (fs.cachePieces.Tracked(id, path)) {
    if (fs.cachePieces.FirstMissing(id, path) != st.st_size) return std::nullopt;
    fs.cachePieces.Completed(id, path);
    fs.cacheOwners.Notify(id);
  }
  if (st.st_size != track.HeadSize && fs.cacheOwners.CompletedSize(id) != st.st_size)
    return std::nullopt;
  if (track.Id == id) track.HeadSize = st.st_size;
  return st.st_size;
}

// A transfer whose track no kept list names any more (its playlist was removed, or a
// refresh replaced the track) deletes its cache file when it ends: the clean-up passed the
// file by while it was being written. Runs before the claim is given back.
class UnlistedFileRemoval {
 public:
  UnlistedFileRemoval(zornFs& fs, std::string id, std::string path)
      : fs_(fs), id_(std::move(id)), path_(std::move(path)) {}
  ~UnlistedFileRemoval() {
    if (fs_.ListedByKeptPlaylist(id_)) return;
    if (::unlink(path_.c_str()) == 0) ZLOG("removed: {}", id_);
  }
  UnlistedFileRemoval(const UnlistedFileRemoval&) = delete;
  UnlistedFileRemoval& operator=(const UnlistedFileRemoval&) = delete;

 private:
  zornFs& fs_;
  std::string id_;
  std::string path_;
};

// How one request of a track ended.
enum class Ended {
  kComplete,   // the cache file is whole
  kStopped,    // the run was cancelled: the file was emptied
  kStartOver,  // the host would not continue the file: it was emptied, to be asked from zero
  kPassOver,   // the bytes ahead are there (reads fetched them): the next request skips them
  kFailed,     // `error` says why, `retry` whether another try may help
};

// Why a track stays missing when its last try failed, as the progress line names it.
namespace missing {
constexpr const char* kRefused = "refused";     // the service answered, but not with the file
constexpr const char* kNetwork = "network";     // no answer, or the answer broke off
constexpr const char* kDiskFull = "disk_full";  // the cache's file system has no room
constexpr const char* kDisk = "disk";           // the cache file could not be made or written
constexpr const char* kTooLarge = "too_large";  // longer than any track is
}  // namespace missing

struct Attempt {
  Ended ended = Ended::kFailed;
  Status error;
  bool retry = false;
  const char* why = missing::kNetwork;  // when it is the last try
};

Attempt Failed(Status error, bool retry, const char* why = missing::kNetwork) {
  return {Ended::kFailed, std::move(error), retry, why};
}

// The reason for a failed write or create of a cache file with errno `err`. A full disk
// also stops the transfers that have not started yet.
const char* DiskReason(zornFs& fs, int err) {
  if (err != ENOSPC && err != EDQUOT) return missing::kDisk;
  fs.diskFull = true;
  return missing::kDiskFull;
}

// "4s", "3.7s" (tenths from a second on; a test's short wait in milliseconds, "0.005s"):
// the wait as the retry line names it.
std::string SecondsText(std::chrono::milliseconds wait) {
  const double seconds = static_cast<double>(wait.count()) / 1000.0;
  return fmt::format("{:g}s", seconds >= 1 ? std::round(seconds * 10) / 10 : seconds);
}

// The requests of one track's download, while it holds the id's claim and a slot. Each
// request continues the bytes already in the cache file when they can be trusted (fewer
// than the size announced for the id), and appends only to an answer that continues them
// exactly; anything else empties the file and starts from zero, so the file never mixes
// bytes of two different bodies.
class TrackTransfer {
 public:
  TrackTransfer(zornFs& fs, zornFile& track, std::string id, std::string path, std::string url,
                std::string token, int64_t listedSize, CacheOwners::Claim& claim, progressInfo& rec,
                const zornFile::ProgressSink& progress, const Context& ctx)
      : fs_(fs),
        track_(track),
        id_(std::move(id)),
        path_(std::move(path)),
        url_(std::move(url)),
        token_(std::move(token)),
        limit_(DownloadLengthLimit(listedSize)),
        claim_(claim),
        rec_(rec),
        progress_(progress),
        ctx_(ctx),
        bodyRecordEvery_(fs.env().timing.progressTick / kBodyRecordsPerTick) {}

  // One request and its body.
  Attempt Once() {
    received_ = 0;
    const int64_t from = ResumableBytes();
    // Reads fetched the rest while this transfer waited for its next try.
    if (from > 0 && from == AnnouncedSize() && fs_.cachePieces.Tracked(id_, path_))
      return Finish(from);
    Result<std::unique_ptr<http::Client>> client = fs_.env().net->NewDownloadClient();
    if (!client.ok()) {
      ZLOG("{}", client.status().ToString());
      claim_.AttemptFailed(client.status());
      return Failed(client.status(), false);
    }
    http::Request req;
    req.url = url_;
    req.headers.push_back({"Cookie", "token=" + token_});
    if (from > 0) req.headers.push_back({"Range", fmt::format("bytes={}-", from)});
    // Bound to the run: a cancel ends a transfer at once, also one whose host went silent.
    Result<std::unique_ptr<http::BodyReader>, http::Error> opened = client.value()->Open(ctx_, req);
    if (!opened.ok()) {
      if (ctx_.Done()) return Stop();
      ZLOG("{}", opened.error().message);
      claim_.AttemptFailed(opened.error().ToStatus());
      return Failed(opened.error().ToStatus(),
                    opened.error().kind != http::ErrorKind::kInvalidRequest);
    }
    http::BodyReader& body = *opened.value();
    const int status = body.Head().status;
    if (from > 0 && (status == 206 || status == 416)) return Continue(body, from);
    if (from > 0 && status == 200) rangesIgnored_ = true;
    if (status != 200) {
      Status refused = Status::Network("download status code: " + std::to_string(status));
      claim_.AttemptFailed(refused);
      return Failed(refused, IsRetriedStatus(status), missing::kRefused);
    }
    // A 200 to a ranged request: the host sends the whole body, which replaces the file.
    if (from > 0) ZLOG("download resume not served, starting over: {}", id_);
    return FromZero(body);
  }

  // The bytes the last request wrote into the cache file.
  int64_t Received() const { return received_; }

  // Empties the cache file of a run that was cancelled (kept when the sync was paused).
  Attempt Stop() {
    if (UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)); file)
      return Stopped(file.get());
    return Stopped(-1);
  }

 private:
  // The size announced for the id when its last download began; -1 without one.
  int64_t AnnouncedSize() const {
    ReaderLock state_lock(fs_.saveMu);
    const auto& sizes = fs_.SizesCacheShared();
    auto it = sizes.find(id_);
    return it == sizes.end() ? -1 : it->second;
  }

  // The bytes in the cache file that a ranged request may continue: all of them when there
  // are fewer than the size announced for the id (a transfer that broke, in this process or
  // before a restart), none otherwise. A file that reads fetched pieces of continues at its
  // first missing byte.
  int64_t ResumableBytes() const {
    if (std::optional<int64_t> first = fs_.cachePieces.FirstMissing(id_, path_)) return *first;
    struct stat st;
    // A link in the file's place is no cache file: never continued (nor written).
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    return st.st_size < AnnouncedSize() ? st.st_size : 0;
  }

  // A 206 or 416 to a request for the bytes from `from` on: appended when the answer
  // continues exactly those bytes of the same body, else the file starts over.
  Attempt Continue(http::BodyReader& body, int64_t from) {
    const int64_t announced = AnnouncedSize();
    const std::string header = body.Head().HeaderValue("Content-Range").value_or("");
    std::optional<ContentRange> range;
    if (body.Head().status == 206) range = ParseContentRange(header);
    const std::optional<int64_t> length = body.Head().ContentLength();
    const bool continues = range && range->first == from && range->total == announced &&
                           range->last == announced - 1 && (!length || *length == announced - from);
    if (!continues) {
      return StartOver(fmt::format("status {} content-range {:?} for bytes {}- of {}",
                                   body.Head().status, log::Excerpt(header), from, announced));
    }
    claim_.Incomplete();
    UniqueFd file(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // A file with pieces fetched ahead holds bytes past its first missing one.
    const bool pieces = fs_.cachePieces.Tracked(id_, path_);
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0 ||
        (pieces ? st.st_size < from : st.st_size != from) ||
        ::lseek(file.get(), from, SEEK_SET) != from)
      return StartOver("the cache file changed");
    fs_.cachePieces.TransferFrom(id_, from);
    return Receive(body, std::move(file), from, announced);
  }

  Attempt StartOver(const std::string& why) {
    ZLOG("download resume refused, starting over: {} {}", id_, why);
    claim_.Incomplete();
    if (UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)); file)
      Empty(file.get());
    return {Ended::kStartOver, Status::Network("download resume refused: " + why), true};
  }

  Attempt FromZero(http::BodyReader& body) {
    const int64_t announced = body.Head().ContentLength().value_or(0);
    if (announced > limit_) {
      ZLOG("download too long, refused: {} announces {} bytes, at most {}", id_, announced, limit_);
      return Failed(Status::Network(fmt::format("download of {} bytes refused", announced)), false,
                    missing::kTooLarge);
    }
    claim_.Incomplete();
    // Emptied, unless reads fetched pieces of this very body: the transfer passes over them.
    Result<UniqueFd> opened = fs_.cachePieces.OpenFromZero(id_, path_, announced);
    if (!opened.ok()) {
      const int openErrno = errno;
      ZLOG("create file failed: {}", opened.status().ToString());
      return Failed(opened.status(), false, DiskReason(fs_, openErrno));
    }
    UniqueFd file = std::move(opened).value();
    fs_.cachePieces.TransferFrom(id_, 0);
    // Emptied first, announced then: whenever the service is killed, the bytes in the file
    // are a beginning of the body whose size is stored (or of one of the same size), which
    // is what lets the run after a restart continue them.
    {
      WriterLock state_lock(fs_.saveMu);
      fs_.SizesCache()[id_] = announced;
    }
    ShowAnnouncedSize(announced);
    // Reads far ahead may fetch their part now that the body's size is known.
    claim_.Filled();
    return Receive(body, std::move(file), 0, announced);
  }

  // Writes the body after the `from` bytes in `file`, up to the announced size (or the
  // length limit when none was announced).
  Attempt Receive(http::BodyReader& body, UniqueFd file, int64_t from, int64_t announced) {
    rec_.Size = announced;
    rec_.Downloaded = from;
    rec_.Started = std::chrono::system_clock::now();
    const int64_t most = announced > 0 ? std::min(announced, limit_) : limit_;
    std::array<char, kChunk> buf;
    for (;;) {
      if (ctx_.Done()) return Stopped(file.get());
      Result<size_t, http::Error> got = body.Read(buf);
      if (!got.ok() && ctx_.Done()) return Stopped(file.get());
      if (!got.ok()) {
        // The bytes so far stay: the next try continues them.
        ZLOG("file read err: {}", got.error().message);
        return Failed(got.error().ToStatus(), true);
      }
      if (rec_.Downloaded + static_cast<int64_t>(got.value()) > most) {
        // More than the host announced, or than any track is: not a hiccup of the network
        // but a host that cannot be trusted with this track now; the file goes.
        Empty(file.get());
        ZLOG("download longer than {} bytes, cut: {}", most, id_);
        return Failed(Status::Network(fmt::format("download longer than {} bytes", most)), false,
                      most == limit_ ? missing::kTooLarge : missing::kNetwork);
      }
      size_t written = 0;
      Status w = WriteAll(file.get(), std::string_view(buf.data(), got.value()), &written);
      const int writeErrno = w.ok() ? 0 : errno;
      if (!w.ok() || written < got.value()) {
        // Emptied first: on a full disk the bytes freed are what lets the log line in.
        Empty(file.get());
        ZLOG("write err: read {} write {} {}", got.value(), written,
             (w.ok() ? std::string("<nil>") : w.ToString()));
        return Failed(w.ok() ? Status::IoError("short write") : w, false,
                      DiskReason(fs_, writeErrno));
      }
      rec_.Downloaded += static_cast<int64_t>(written);
      received_ += static_cast<int64_t>(written);
      if (written > 0) claim_.Filled();
      const bool ended = got.value() == 0;
      // Pieces that reads fetched ahead are not asked for again: the body stops where they
      // begin and the next request starts after them. A host that ignores ranges sends its
      // body through them instead, the same bytes.
      const int64_t next = fs_.cachePieces.TransferWrote(id_, rec_.Downloaded);
      const bool passOver = !ended && !rangesIgnored_ && next > rec_.Downloaded;
      if (passOver) rec_.Downloaded = next;
      if (ended || passOver || BodyRecordDue()) progress_.Send(rec_);
      if (passOver && next < announced) return {Ended::kPassOver, Status::Ok(), false};
      if (ended || passOver) break;
    }
    if (announced != 0 && rec_.Downloaded != announced) {
      ZLOG("file read err: body ended at {} of {} bytes", rec_.Downloaded, announced);
      return Failed(Status::Network("download body shorter than announced"), true);
    }
    return Finish(announced);
  }

  // Every byte of the file is there.
  Attempt Finish(int64_t announced) {
    fs_.cachePieces.Completed(id_, path_);
    if (announced != 0) claim_.Completed(announced);
    MutexLock lock(track_.mu);
    // A list refresh may have given this record another track meanwhile; the size belongs
    // to the id that was downloaded, not to the record's new one.
    if (track_.Id == id_) track_.HeadSize = announced;
    return {Ended::kComplete, Status::Ok(), false};
  }

  // From the moment a transfer of the track began, the drive shows the size its host
  // announced (which differs from the listed one when the file is sent in another format).
  void ShowAnnouncedSize(int64_t announced) {
    if (announced <= 0) return;
    MutexLock lock(track_.mu);
    if (track_.Id == id_) track_.HeadSize = announced;
  }

  // The end of a transfer whose run was cancelled. A removal or a run that made way for
  // another empties the file; a pause keeps its bytes, a beginning of the body whose size
  // is stored (and the record of pieces reads fetched ahead), which the run after the
  // resume continues with a ranged request.
  Attempt Stopped(int fd) {
    if (fs_.SyncPaused())
      ZLOG("download paused, bytes kept: {}", id_);
    else if (fd >= 0)
      Empty(fd);
    ZLOG("ctx download stopped");
    return {Ended::kStopped, Status::Ok(), false};
  }

  // Empties the cache file, and the record of its pieces first.
  void Empty(int fd) { fs_.cachePieces.Empty(id_, fd); }

  // Whether the body's next figures go to the collector. The collector writes one line per
  // tick from the latest figures it has; a record for every buffer (tens of thousands per
  // track) made each transfer wait for the collector that often, for lines that could show
  // only a few of them. A few records per tick keep every line as current, and the record
  // at the body's end is always sent.
  bool BodyRecordDue() {
    const auto now = Context::Clock::now();
    if (now < nextBodyRecord_) return false;
    nextBodyRecord_ = now + bodyRecordEvery_;
    return true;
  }

  static constexpr int kBodyRecordsPerTick = 4;

  zornFs& fs_;
  zornFile& track_;
  const std::string id_;
  const std::string path_;
  const std::string url_;
  const std::string token_;
  const int64_t limit_;
  CacheOwners::Claim& claim_;
  progressInfo& rec_;
  const zornFile::ProgressSink& progress_;
  const Context& ctx_;
  const Context::Clock::duration bodyRecordEvery_;
  Context::Clock::time_point nextBodyRecord_{};
  int64_t received_ = 0;
  bool rangesIgnored_ = false;  // the host answered a ranged request with its whole body
};

}  // namespace

namespace {

// The media address of track `id` from the track's fields as they were when `id` was taken.
Result<std::string> MediaUrl(zornFs& fs, const std::string& srvList, const std::string& id,
                             const std::string& fileFormat) {
  auto settings = fs.root().Settings.load();
  Result<std::string> host = fs.env().service.MediaHost(srvList.substr(0, srvList.find(',')));
  if (!host.ok()) return host.status();
  MediaFormat media = FormatFor(settings ? settings->Format : "", fileFormat);
  return host.value() + "/download/" + http::PathSegmentEscape(id) +
         "?user=" + std::to_string(settings ? settings->Uid : 0) +
         "&format=" + std::string(media.requested) + "&country-code=RU";
}

}  // namespace

Result<std::string> zornFile::getUrl() {
  std::string srv;
  std::string id;
  std::string fileFormat;
  {
    MutexLock lock(mu);
    srv = Srv;
    id = Id;
    fileFormat = FileFormat;
  }
  return MediaUrl(*myFileSystem, srv, id, fileFormat);
}

Status zornFile::Download(const Context& ctx, const ProgressSink& progress, FairSlots& slots,
                          int64_t position) {
  zornFs& fs = *myFileSystem;
  progressInfo rec;
  std::string id;
  std::string token;
  int64_t listedSize = 0;
  // The address is made from these, not from the record later: a list laid over the
  // records meanwhile may give this record another track, whose bytes must not go into
  // this track's cache file.
  std::string srv;
  std::string fileFormat;
  {
    MutexLock lock(mu);
    rec.Playlist = Playlist;
    rec.Name = Filename;
    id = Id;
    // A read may ask for a track before any run named it and handed it the token.
    token = Token.empty() ? fs.root().Token : Token.str();
    listedSize = Sizebyte;
    srv = Srv;
    fileFormat = FileFormat;
  }
  rec.Started = std::chrono::system_clock::now();
  rec.Id = position;
  progress.Send(rec);

  auto path = fs.CachePath(id);
  if (!path) {
    ZLOG("unsafe track id, not downloaded: {:?}", id);
    rec.Missing = missing::kRefused;
    progress.Send(rec);
    return Status::InvalidArgument("unsafe track id");
  }
  // One writer per cache file: a transfer of the same id by another run (the run this one
  // replaced, or another playlist's) ends before this one looks at the file, and this one
  // may then find it whole. A run that ends meanwhile leaves the file to its holder. The
  // claim is held through every retry and its waits.
  std::optional<CacheOwners::Claim> claim = fs.cacheOwners.Take(id, ctx);
  if (!claim) return Status::Ok();
  UnlistedFileRemoval removal(fs, id, *path);
  if (std::optional<int64_t> size = CompleteSize(fs, *this, id, *path)) {
    rec.Size = rec.Downloaded = *size;
    progress.Send(rec);
    return Status::Ok();
  }
  // A run that ends while this track waits for its turn leaves the cache file alone. The
  // slot is kept through the waits between retries, so a playlist's transfers stay two.
  if (!slots.Acquire(ctx)) return Status::Ok();
  SlotHold slot(slots);

  Result<std::string> url = MediaUrl(fs, srv, id, fileFormat);
  if (!url.ok()) {
    ZLOG("{}", url.status().ToString());
    rec.Missing = missing::kNetwork;
    progress.Send(rec);
    return url.status();
  }
  TrackTransfer transfer(fs, *this, id, *path, url.value(), token, listedSize, *claim, rec,
                         progress, ctx);
  const Timing& timing = fs.env().timing;
  for (int retry = 0;; ++retry) {
    Attempt a = transfer.Once();
    // The file is empty now: the next request asks for all of it at once.
    if (a.ended == Ended::kStartOver) a = transfer.Once();
    // Each request after pieces that reads fetched starts past them.
    while (a.ended == Ended::kPassOver) a = transfer.Once();
    if (a.ended == Ended::kComplete || a.ended == Ended::kStopped) return Status::Ok();
    if (!a.retry || retry == kMaxDownloadRetries) {
      // The run gives the track up: its line names it with the reason.
      rec.Retrying = false;
      rec.Missing = a.why;
      progress.Send(rec);
      return a.error;
    }
    // A host that was sending a moment ago is there: the break was the connection's, and
    // the bytes so far are continued at once. Only a try that received nothing waits out a
    // back-off, which keeps a host that is down from being asked again and again.
    if (transfer.Received() > 0) {
      ZLOG("download retry {}/{} at once: {}", retry + 1, kMaxDownloadRetries, a.error.ToString());
      continue;
    }
    const std::chrono::milliseconds wait =
        RetryWait(retry + 1, timing.retryBase, timing.retryCap, DrawJitter());
    ZLOG("download retry {}/{} in {}: {}", retry + 1, kMaxDownloadRetries, SecondsText(wait),
         a.error.ToString());
    rec.Retrying = true;
    progress.Send(rec);
    if (ctx.SleepFor(wait)) {
      transfer.Stop();
      return Status::Ok();
    }
    rec.Retrying = false;
    progress.Send(rec);
  }
}

}  // namespace zorn
