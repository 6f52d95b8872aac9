// The playlist file of a folder ("<folder name>.m3u8"): the folder's tracks in the
// service's order, each with its absolute path under the mount point, for programs that
// import a playlist or crate from a file. Made anew at every open, so it follows the list.
#pragma once

#include <string>
#include <string_view>

#include "drive/zorn_static.h"

namespace zorn {

class zornPlaylistDir;

// The file's text: "#EXTM3U", then "#EXTINF:-1,Artist - Title (Post)" and the track's path
// for every listed track. `folderPath` is the folder's absolute path, `separator` the path
// separator of the mount point. UTF-8 without a byte order mark. Takes the playlist's lock.
std::string PlaylistFileContents(const zornPlaylistDir& playlist, std::string_view folderPath,
                                 char separator);

// The absolute path of the folder `folder` under the mount point, and the separator its
// paths use ("\" under a drive letter, "/" otherwise).
std::pair<std::string, char> FolderPath(std::string_view mountPoint, std::string_view folder);

// The file as an object of the drive: read-only, its time the moment it was made, reading it
// is not listening.
class zornPlaylistFile : public zornStatic {
 public:
  explicit zornPlaylistFile(std::string contents);
  Result<binding::Stat> GetFileInformation(const Context& ctx,
                                           const binding::FileInfo& fi) override;
  // The same without a request (the folder listing shows it).
  binding::Stat Info() const;

 private:
  const binding::FileTime made_;
};

}  // namespace zorn
