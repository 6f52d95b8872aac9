// The volume: the volume-level answers (paths are resolved in path_lookup.cpp).
#include <algorithm>

#include "base/log.h"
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
  binding::FreeSpace space;
  space.TotalNumberOfBytes = total;
  space.FreeBytesAvailable = space.TotalNumberOfFreeBytes = total / 10;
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
