/*
 * Builds the text of a folder's m3u8 playlist and the read-only object that serves it. FolderPath
 * derives the folder's absolute path and separator from the mount point. PlaylistFileContents then
 * writes a header and two lines per listed track under the playlist's lock, with control
 * characters taken out of the title texts. zornPlaylistFile keeps that text together with the
 * moment it was made.
 */
#include "drive/playlist_file.h"

#include <chrono>

#include "tree/zorn_playlist.h"

namespace zorn {
namespace {

// A title line must stay one line.
void AppendWithoutControlCharacters(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x80 and above stay, so multibyte UTF-8 letters pass through; only ASCII control bytes
    // and DEL go.
    if (u >= 0x20 && u != 0x7F) out.push_back(c);
  }
}

}  // namespace

std::pair<std::string, char> FolderPath(std::string_view mountPoint, std::string_view folder) {
  // A mount point such as "Z:" or "Z:\" selects backslashes; any other mount point uses slashes.
  const bool driveLetter = mountPoint.size() >= 2 && mountPoint[1] == ':';
  const char separator = driveLetter ? '\\' : '/';
  std::string path(mountPoint);
  while (path.size() > 1 && path.back() == separator) path.pop_back();
  // Trailing separators are trimmed first, so "Z:\" with folder "Chill" gives "Z:\Chill" rather
  // than "Z:\\Chill".
  path += separator;
  path += folder;
  return {path, separator};
}

std::string PlaylistFileContents(const zornPlaylistDir& playlist, std::string_view folderPath,
                                 char separator) {
  std::string out = "#EXTM3U\n";
  MutexLock lock(playlist.mu);
  // The snapshot is held through the loop, so a refresh that replaces the list cannot change it
  // mid-write.
  const auto tracks = playlist.TracksSnapshot();
  for (const auto& track : *tracks) {
    // The tracks the folder lists, as it lists them (the playlist lock guards their texts).
    if (track->Sizebyte == 0 || track->Filename.empty()) continue;
    out += "#EXTINF:-1,";
    AppendWithoutControlCharacters(out, track->Artist);
    out += " - ";
    AppendWithoutControlCharacters(out, track->Title);
    out += " (";
    AppendWithoutControlCharacters(out, track->Post);
    out += ")\n";
    out += folderPath;
    out += separator;
    out += track->Filename;
    out += '\n';
  }
  return out;
}

zornPlaylistFile::zornPlaylistFile(std::string contents)
    : zornStatic(std::move(contents)), made_(std::chrono::system_clock::now()) {}

binding::Stat zornPlaylistFile::Info() const {
  // Every information request on one open reports the same creation time, taken when the text was
  // built.
  return InfoAt(made_);
}

Result<binding::Stat> zornPlaylistFile::GetFileInformation(const Context&,
                                                           const binding::FileInfo&) {
  return Info();
}

}  // namespace zorn
