// The volume: the volume-level answers (paths are resolved in path_lookup.cpp).
#include <algorithm>

#include "base/log.h"
#include "base/platform.h"
#include "tree/zorn_fs.h"

namespace zorn {

Result<binding::FreeSpace> zornFs::GetDiskFreeSpace(const Context&) {
  uint64_t total = 0;
  {
    ReaderLock lock(saveMu);
    // Each snapshot is held for its loop: a list replaced meanwhile would otherwise free
    // the vector under the iteration (a range-for keeps only the vector's reference alive).
    const auto playlists = root().Playlists.Snapshot();
    for (const auto& pl : *playlists) {
      if (!pl->Download) continue;
      const auto tracks = pl->TracksSnapshot();
      for (const auto& track : *tracks)
        total += static_cast<uint64_t>(std::max<int64_t>(track->HeadSize, 0));
    }
  }
  // What the drive can still take is what the cache's file system can still take: a
  // program that asks before it copies a set, and `df`, see the disk's real room.
  binding::FreeSpace space;
  Result<platform::DiskSpace> disk = platform::DiskSpaceOf(env_.storageDir);
  if (disk.ok()) {
    space.FreeBytesAvailable = disk->available;
    space.TotalNumberOfFreeBytes = disk->free;
  } else {
    ZLOG("free space: {}", disk.status().ToString());
  }
  space.TotalNumberOfBytes = total + space.TotalNumberOfFreeBytes;
  return space;
}

Result<binding::VolumeInformation> zornFs::GetVolumeInformation(const Context&) {
  binding::VolumeInformation info;
  info.VolumeName = env_.service.site_address;
  info.FileSystemName = "fat32";
  return info;
}

Status zornFs::MoveFile(const Context&, const std::shared_ptr<binding::File>&,
                        const binding::FileInfo&, const std::string&, bool) {
  return Status::Nt(binding::STATUS_ACCESS_DENIED);
}

void zornFs::ErrorPrint(const Status& error) {
  ZLOG("[zornfs] error: {}", error.ToString());
}

void zornFs::Printf(fmt::string_view format, fmt::format_args args) {
  ZLOG("[zornfs] {}", fmt::vformat(format, args));
}

std::pair<Context, CancelFunc> zornFs::WithContext(const Context& parent) {
  return Context::WithCancel(parent);
}

}  // namespace zorn
