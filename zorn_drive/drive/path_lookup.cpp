// Resolving an opened path to its object. A folder or a track is found by its whole name,
// as the listings show it: a name that no longer lists (a reorder moved the number to
// another track) is not found, rather than opening whatever now sits at that number.
#include <string_view>
#include <vector>

#include "drive/drive_naming.h"
#include "drive/playlist_file.h"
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

binding::CreateResult NotFound() {
  return {nullptr, 0, Status::Nt(binding::STATUS_OBJECT_PATH_NOT_FOUND)};
}

}  // namespace

binding::CreateResult zornFs::CreateFile(const Context&, const binding::FileInfo& fi,
                                         const binding::CreateData&) {
  const std::string& path = fi.Path();
  if (path == "\\") return {ZornRoot, binding::kCreateExistingDir, Status::Ok()};
  const auto parts = SplitPath(path);
  if (parts.size() == 2) {
    if (auto playlist = FolderNamed(root(), parts[1])) {
      playlist->GetTracks(false);
      return {playlist, 0, Status::Ok()};
    }
  }
  if (parts.size() == 3) {
    if (auto playlist = FolderNamed(root(), parts[1])) {
      if (parts[2] == PlaylistFileName(parts[1])) {
        auto [folder, separator] = FolderPath(env_.mountPoint, parts[1]);
        return {
            std::make_shared<zornPlaylistFile>(PlaylistFileContents(*playlist, folder, separator)),
            0, Status::Ok()};
      }
      if (auto file = TrackNamed(*playlist, parts[2])) {
        playlist->GetTracks(false);
        return {file, 0, Status::Ok()};
      }
    }
  }
  if (path.ends_with(kDesktopIni))
    return {std::make_shared<zornStatic>(std::string(zornStatic::kDesktopIni)), 0, Status::Ok()};
  return NotFound();
}

}  // namespace zorn
