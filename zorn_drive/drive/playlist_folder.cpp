// A playlist folder of the drive: the playlist's tracks as read-only files.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "drive/playlist_file.h"
#include "tree/zorn_fs.h"

namespace zorn {
namespace {

// Every listed track needs a look at its cache file; the looks run in parallel on a few
// threads rather than one after another.
constexpr size_t kInfoWorkers = 8;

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
  std::vector<std::shared_ptr<zornFile>> listed;
  const auto tracks = TracksSnapshot();  // held for the loop: a refresh may replace the list
  for (const auto& track : *tracks) {
    // A track the service lists with size 0 is not shown. Nor is one a refresh added
    // while a download run was active: it has no name until the next run names it.
    if (track->Sizebyte == 0 || track->Filename.empty()) continue;
    listed.push_back(track);
  }
  std::vector<binding::NamedStat> entries(listed.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < listed.size(); i = next++) {
      entries[i].Name = listed[i]->Filename;
      entries[i].Stat = listed[i]->TrackInfo().first;  // a bad date lists without times
    }
  };
  std::vector<std::thread> workers;
  const size_t n = std::min(kInfoWorkers, listed.size());
  try {
    for (size_t i = 1; i < n; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the workers that started, and this one, list it all.
  }
  work();
  for (auto& t : workers) t.join();
  for (const auto& entry : entries) fill(entry);  // a full buffer simply ends the listing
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
