// Reads of a track file: served from the cache file, each one counted as listening.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/posix_io.h"
#include "tree/zorn_fs.h"

namespace zorn {

binding::IoResult zornFile::ReadFile(const Context& ctx, const binding::FileInfo&,
                                     std::span<char> buffer, int64_t offset) {
  zornFs& fs = *myFileSystem;
  MutexLock lock(mu);
  if (fs.env().debug)
    ZLOG("{} READ FILE offset: {} need: {}", log::Escaped(Id), offset, buffer.size());
  if (!openCache) {
    auto path = fs.CachePath(Id);
    if (!path) {
      ZLOG("readfile open err: unsafe track id {:?}", Id);
      return {0, Status::InvalidArgument("unsafe track id")};
    }
    // A link in the cache file's place is not followed: the drive serves cache files only.
    UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
      Status err = Status::FromErrno(errno, "open " + *path);
      ZLOG("readfile open err: {}", err.ToString());
      HeadSize = 0;
      return {0, err};
    }
    openCache = std::move(fd);
    struct stat st;
    if (::fstat(openCache.get(), &st) != 0) {
      Status err = Status::FromErrno(errno, "stat " + *path);
      ZLOG("readfile stat err: {}", err.ToString());
      return {0, err};
    }
    if (st.st_size == 0) {
      ZLOG("readfile size err: {} is empty", *path);
      return {0, Status::Ok()};
    }
  }
  playTime event;
  event.TrackId = Id;
  event.Total = HeadSize;
  event.Readed = static_cast<int64_t>(buffer.size());
  // The event is queued before the read; while 100 events wait, reads wait too.
  fs.root().PlayedChan->Send(std::move(event), ctx);
  Result<size_t> n = ReadSomeAt(openCache.get(), buffer, offset);
  if (!n.ok()) return {0, Status::IoError("read: " + n.status().message())};
  if (n.value() == 0 && !buffer.empty()) return {0, binding::EndOfFile()};
  return {n.value(), Status::Ok()};
}

}  // namespace zorn
