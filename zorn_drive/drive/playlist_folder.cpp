// A playlist folder of the drive: the playlist's tracks as read-only files.
#include "drive/playlist_file.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// The entry of the folder's playlist file, or nothing when the folder is not listed.
std::optional<binding::NamedStat> PlaylistFileEntry(const zornPlaylistDir& playlist) {
  const zornFs& fs = *myFileSystem;
  const std::string folder = FolderNameOf(fs.root(), playlist);
  if (folder.empty()) return std::nullopt;
  auto [path, separator] = FolderPath(fs.env().mountPoint, folder);
  binding::NamedStat entry;
  entry.Name = PlaylistFileName(folder);
  entry.Stat = zornPlaylistFile(PlaylistFileContents(playlist, path, separator)).Info();
  return entry;
}

}  // namespace

Status zornPlaylistDir::FindFiles(const Context&, const binding::FileInfo&, std::string_view,
                                  const binding::FillFunc& fill) {
  // Made before the lock: naming the folders takes the playlists' locks.
  const std::optional<binding::NamedStat> playlistFile = PlaylistFileEntry(*this);
  MutexLock lock(mu);
  const auto tracks = TracksSnapshot();  // held for the loop: a refresh may replace the list
  binding::NamedStat entry;
  for (const auto& track : *tracks) {
    // A track the service lists with size 0 is not shown. Nor is one a refresh added
    // while a download run was active: it has no name until the next run names it.
    if (track->Sizebyte == 0 || track->Filename.empty()) continue;
    // Its information needs no look at the disk: a listed track shows its whole size.
    entry.Name = track->Filename;
    entry.Stat = track->TrackInfo().first;  // a bad date lists without times
    fill(entry);                            // a full buffer simply ends the listing
  }
  if (playlistFile) fill(*playlistFile);
  return Status::Ok();
}

Result<binding::Stat> zornPlaylistDir::GetFileInformation(const Context&,
                                                          const binding::FileInfo&) {
  binding::Stat st;
  st.Creation = std::chrono::system_clock::now();
  st.FileAttributes = binding::FILE_ATTRIBUTE_DIRECTORY;
  return st;
}

Status zornPlaylistDir::GetFileSecurity(const Context&, const binding::FileInfo&, uint32_t,
                                        binding::SecurityDescriptor&) {
  return Status::Ok();
}

}  // namespace zorn
