// One track's download into its cache file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <shared_mutex>
#include <string>

#include "form_encoding.h"
#include "log.h"
#include "track_naming.h"
#include "zorn_fs.h"

namespace zorn {
namespace {

constexpr size_t kChunk = 8192;

Status WriteAll(int fd, const char* data, size_t n, size_t* written) {
  *written = 0;
  while (*written < n) {
    ssize_t w = ::write(fd, data + *written, n - *written);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Status::FromErrno(errno);
    *written += static_cast<size_t>(w);
  }
  return Status::Ok();
}

// A listing sets `HeadSize` to whatever the cache file holds at that moment, also to the
// length of a file that a failed or killed transfer left short, so `HeadSize` alone cannot
// tell a whole file. The size the media host announced for this id is what the file has
// when whole; without one (the service was killed before it saved the announcement) the
// file cannot be trusted and is fetched again.
bool AgreesWithAnnouncedSize(const zornFs& fs, const std::string& id, int64_t size) {
  std::shared_lock state_lock(fs.saveMu);
  auto it = fs.root().SizesCache.find(id);
  return it != fs.root().SizesCache.end() && it->second == size;
}

// The size of `id`'s cache file when it is whole, setting the record's HeadSize to it. A
// file is whole when its size is the one announced for it and either the record learnt that
// size from a finished transfer or the transfer that just ended in this process, perhaps of
// another record of the same id, wrote it whole. The caller holds the id's claim.
std::optional<int64_t> CompleteSize(zornFs& fs, zornFile& track, const std::string& id,
                                    const std::string& path) {
  std::lock_guard lock(track.mu);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
  if (!AgreesWithAnnouncedSize(fs, id, st.st_size)) return std::nullopt;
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

}  // namespace

Result<std::string> zornFile::getUrl() {
  zornFs& fs = *myFileSystem;
  auto settings = fs.root().Settings.load();
  std::string srv;
  std::string id;
  std::string fileFormat;
  {
    std::lock_guard lock(mu);
    srv = Srv.substr(0, Srv.find(','));
    id = Id;
    fileFormat = FileFormat;
  }
  Result<std::string> host = fs.env().service.MediaHost(srv);
  if (!host.ok()) return host.status();
  MediaFormat media = FormatFor(settings ? settings->Format : "", fileFormat);
  return host.value() + "/download/" + http::PathSegmentEscape(id) +
         "?user=" + std::to_string(settings ? settings->Uid : 0) +
         "&format=" + std::string(media.requested) + "&country-code=RU";
}

Status zornFile::Download(const Context& ctx, Queue<progressInfo>& progress, FairSlots& slots,
                          int64_t position) {
  zornFs& fs = *myFileSystem;
  progressInfo rec;
  std::string id;
  std::string token;
  {
    std::lock_guard lock(mu);
    rec.Playlist = Playlist;
    rec.Name = Filename;
    id = Id;
    token = Token;
  }
  rec.Started = std::chrono::system_clock::now();
  rec.Id = position;
  progress.Send(rec, ctx);

  auto path = fs.CachePath(id);
  if (!path) {
    ZLOG("unsafe track id, not downloaded: {:?}", id);
    return Status::InvalidArgument("unsafe track id");
  }
  // One writer per cache file: a transfer of the same id by another run (the run this one
  // replaced, or another playlist's) ends before this one looks at the file, and this one
  // may then find it whole. A run that ends meanwhile leaves the file to its holder.
  std::optional<CacheOwners::Claim> claim = fs.cacheOwners.Take(id, ctx);
  if (!claim) return Status::Ok();
  UnlistedFileRemoval removal(fs, id, *path);
  if (std::optional<int64_t> size = CompleteSize(fs, *this, id, *path)) {
    rec.Size = rec.Downloaded = *size;
    progress.Send(rec, ctx);
    return Status::Ok();
  }
  // A run that ends while this track waits for its turn leaves the cache file alone.
  if (!slots.Acquire(ctx)) return Status::Ok();
  SlotHold slot(slots);

  Result<std::string> url = getUrl();
  if (!url.ok()) {
    ZLOG("{}", url.status().ToString());
    return url.status();
  }
  Result<std::unique_ptr<http::Client>> client = fs.env().net->NewDownloadClient();
  if (!client.ok()) {
    ZLOG("{}", client.status().ToString());
    return client.status();
  }
  http::Request req;
  req.url = url.value();
  req.headers.push_back({"Cookie", "token=" + token});
  http::Outcome<std::unique_ptr<http::BodyReader>> opened = client.value()->Open(Context(), req);
  if (!opened.ok()) {
    ZLOG("{}", opened.error().message);
    return opened.error().ToStatus();
  }
  http::BodyReader& body = *opened.value();
  if (body.Head().status != 200)
    return Status::Network("download status code: " + std::to_string(body.Head().status));

  const int64_t announced = body.Head().ContentLength().value_or(0);
  {
    std::unique_lock state_lock(fs.saveMu);
    fs.root().SizesCache[id] = announced;
  }
  claim->Incomplete();
  // The user's alone (paid content), and never written through a link planted in its place.
  UniqueFd file(::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) {
    Status err = Status::FromErrno(errno, "open " + *path);
    ZLOG("create file failed: {}", err.ToString());
    return err;
  }
  rec.Size = announced;
  rec.Started = std::chrono::system_clock::now();
  std::array<char, kChunk> buf;
  for (;;) {
    if (ctx.Done()) {
      if (::ftruncate(file.get(), 0) != 0) ZLOG("truncate err: {}", std::strerror(errno));
      ZLOG("ctx download stopped");
      return Status::Ok();
    }
    http::Outcome<size_t> got = body.Read(buf);
    if (!got.ok()) {
      ZLOG("file read err: {}", got.error().message);
      return got.error().ToStatus();
    }
    size_t written = 0;
    Status w = WriteAll(file.get(), buf.data(), got.value(), &written);
    if (!w.ok() || written < got.value()) {
      // Truncated first: on a full disk the bytes freed are what lets the log line in.
      const int truncated = ::ftruncate(file.get(), 0) == 0 ? 0 : errno;
      ZLOG("write err: read {} write {} {}", got.value(), written,
           (w.ok() ? std::string("<nil>") : w.ToString()));
      if (truncated != 0) ZLOG("truncate err: {}", std::strerror(truncated));
      return w.ok() ? Status::IoError("short write") : w;
    }
    rec.Downloaded += static_cast<int64_t>(written);
    progress.Send(rec, ctx);
    if (got.value() == 0) break;
  }
  if (announced != 0 && rec.Downloaded == announced) claim->Completed(announced);
  std::lock_guard lock(mu);
  // A list refresh may have given this record another track meanwhile; the size belongs
  // to the id that was downloaded, not to the record's new one.
  if (Id == id) HeadSize = announced;
  return Status::Ok();
}

}  // namespace zorn
