// The open dispatch: every path a program may open on the drive resolves to an object of
// the record tree that the path names, or to "not found".
//
// The input is the path as the binding hands it over ("\" separators), without the leading
// "\" every such path has. The service holds
// 101 playlists (so folder numbers widen past two digits), one of them with 1001 tracks
// (track numbers past three). Checks, for every answer:
//   - a refusal is "object path not found";
//   - "\" opens the root folder, and nothing else does;
//   - a playlist folder is opened only by "\NAME" whose number (the part before the
//     first ".") is the playlist's position in the catalogue;
//   - a track only by "\FOLDER\NAME" whose numbers are the playlist's and the track's
//     positions;
//   - the static file only by a path ending in "desktop.ini".
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drive/zorn_static.h"
#include "drive_quiet_log.h"
#include "fuzz_check.h"
#include "tree/zorn_fs.h"

namespace zorn::fuzz {
namespace {

constexpr int kPlaylists = 101;
constexpr int kLongPlaylist = 3;
constexpr int kLongTracks = 1001;

struct Tree {
  std::unique_ptr<zornFs> fs;
  std::map<const binding::File*, int64_t> playlistAt;
  std::map<const binding::File*, std::pair<int64_t, int64_t>> trackAt;
};

// Playlists that are not kept: opening them starts no fetch, so the target stays in one
// thread.
Tree& Drive() {
  static Tree* tree = [] {
    auto t = new Tree;
    DriveEnv env;
    env.storageDir = "/nonexistent";
    t->fs = std::make_unique<zornFs>(std::move(env), "token");
    auto list = std::make_shared<PlaylistList>();
    for (int i = 0; i < kPlaylists; ++i) {
      auto pl = std::make_shared<zornPlaylistDir>();
      const std::string id = std::to_string(1000 + i);
      {
        MutexLock lock(pl->mu);
        pl->Id = id;
        pl->Name = "Playlist " + id;
      }
      auto tracks = std::make_shared<TrackList>();
      const int count = i == kLongPlaylist ? kLongTracks : i % 4;
      for (int j = 0; j < count; ++j) {
        auto track = std::make_shared<zornFile>();
        track->Id = id + "-" + std::to_string(j);
        track->Sizebyte = 1000;
        t->trackAt[track.get()] = {i, j};
        tracks->push_back(std::move(track));
      }
      pl->Tracks.store(tracks);
      t->playlistAt[pl.get()] = i;
      list->push_back(std::move(pl));
    }
    t->fs->root().Playlists.Playlists.store(list);
    return t;
  }();
  return *tree;
}

std::vector<std::string_view> Parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t sep = path.find('\\');
    parts.push_back(path.substr(0, sep));
    if (sep == std::string_view::npos) return parts;
    path.remove_prefix(sep + 1);
  }
}

// The number a name begins with: the text before its first ".", with an optional sign.
std::optional<int64_t> NumberOf(std::string_view name) {
  std::string_view digits = name.substr(0, name.find('.'));
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace
}  // namespace zorn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorn;
  fuzz::QuietDriveLog();
  fuzz::Tree& tree = fuzz::Drive();
  // The binding hands over every path from the root, "\" first.
  const std::string path = "\\" + std::string(reinterpret_cast<const char*>(data), size);
  const binding::CreateResult r =
      tree.fs->CreateFile(Context(), binding::FileInfo(path), binding::CreateData{});
  if (!r.error.ok()) {
    FUZZ_CHECK(r.error.ntstatus() == binding::STATUS_OBJECT_PATH_NOT_FOUND);
    FUZZ_CHECK(r.file == nullptr);
    return 0;
  }
  FUZZ_CHECK(r.file != nullptr);
  const auto parts = fuzz::Parts(path);
  if (r.file == tree.fs->ZornRoot) {
    FUZZ_CHECK(path == "\\");
  } else if (auto pl = tree.playlistAt.find(r.file.get()); pl != tree.playlistAt.end()) {
    FUZZ_CHECK(parts.size() == 2 && parts[0].empty());
    FUZZ_CHECK(fuzz::NumberOf(parts[1]) == pl->second);
  } else if (auto tr = tree.trackAt.find(r.file.get()); tr != tree.trackAt.end()) {
    FUZZ_CHECK(parts.size() == 3 && parts[0].empty());
    FUZZ_CHECK(fuzz::NumberOf(parts[1]) == tr->second.first);
    FUZZ_CHECK(fuzz::NumberOf(parts[2]) == tr->second.second);
  } else {
    FUZZ_CHECK(dynamic_cast<const zornStatic*>(r.file.get()) != nullptr);
    FUZZ_CHECK(path.ends_with("desktop.ini"));
  }
  return 0;
}
