// The volume: resolving opened paths to objects, and the volume-level answers.
#include <charconv>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "drive/zorn_static.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

constexpr std::string_view kDesktopIni = "desktop.ini";

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t sep = path.find('\\', start);
    parts.push_back(path.substr(start, sep == std::string_view::npos ? sep : sep - start));
    if (sep == std::string_view::npos) return parts;
    start = sep + 1;
  }
}

// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> ParseNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// How a name reads as a numbered entry: not at all, or with a number (none when the
// number part is malformed).
struct Numbered {
  bool matches = false;
  std::optional<int64_t> number;
};

// A name numbered with `width` characters and a "." after them (the listings' own form),
// or with more digits than that before ". " — the listings widen the number once a
// position no longer fits, and those entries must open too.
Numbered ReadNumbered(std::string_view name, size_t width, size_t minLength) {
  if (name.size() > minLength && name[width] == '.')
    return {true, ParseNumber(name.substr(0, width))};
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits > width && name.substr(digits, 2) == ". ")
    return {true, ParseNumber(name.substr(0, digits))};
  return {};
}

Numbered FolderNumber(std::string_view name) {
  return ReadNumbered(name, 2, 3);
}
Numbered TrackNumber(std::string_view name) {
  return ReadNumbered(name, 3, 4);
}

binding::CreateResult NotFound() {
  return {nullptr, 0, Status::Nt(binding::STATUS_OBJECT_PATH_NOT_FOUND)};
}

std::shared_ptr<zornPlaylistDir> PlaylistAt(const zornRootDir& root, std::optional<int64_t> n) {
  auto list = root.Playlists.Snapshot();
  if (!n || *n < 0 || *n >= static_cast<int64_t>(list->size())) return nullptr;
  return (*list)[static_cast<size_t>(*n)];
}

}  // namespace

binding::CreateResult zornFs::CreateFile(const Context&, const binding::FileInfo& fi,
                                         const binding::CreateData&) {
  const std::string& path = fi.Path();
  if (path == "\\") return {ZornRoot, binding::kCreateExistingDir, Status::Ok()};
  const auto parts = SplitPath(path);
  if (parts.size() == 2) {
    if (Numbered folder = FolderNumber(parts[1]); folder.matches) {
      auto playlist = PlaylistAt(root(), folder.number);
      if (!playlist) return NotFound();
      playlist->GetTracks(false);
      return {playlist, 0, Status::Ok()};
    }
  }
  if (parts.size() == 3) {
    Numbered folder = FolderNumber(parts[1]);
    Numbered track = TrackNumber(parts[2]);
    if (folder.matches && track.matches) {
      auto playlist = PlaylistAt(root(), folder.number);
      if (!playlist || !track.number) return NotFound();
      auto file = playlist->GetTrack(*track.number);
      if (!file) return NotFound();
      playlist->GetTracks(false);
      return {file, 0, Status::Ok()};
    }
  }
  if (path.ends_with(kDesktopIni))
    return {std::make_shared<zornStatic>(std::string(zornStatic::kDesktopIni)), 0, Status::Ok()};
  return NotFound();
}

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
