// The root record: the whole state of the drive service, and the object of the drive's
// root folder.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "base/compact_text.h"
#include "base/json_fields.h"
#include "base/queue.h"
#include "drive/drive_naming.h"
#include "tree/records.h"
#include "tree/zorn_playlist.h"

namespace zorn {

using PlaylistList = std::vector<std::shared_ptr<zornPlaylistDir>>;

// The announced size of each track's cache file by track id: one entry per track, so the
// ids are kept compact (an id of up to 15 bytes needs no block of its own), and looked up
// by any text.
using SizeTable = std::map<CompactText, int64_t, std::less<>>;

// The playlist catalogue as the service last answered it.
class zornCatalog {
 public:
  mutable Mutex mu;
  std::string Status ZORN_GUARDED_BY(mu);   // "ok" when the service's request succeeded
  std::string Message ZORN_GUARDED_BY(mu);  // the service's explanation otherwise
  // Replaced whole by a catalogue fetch; readers take a snapshot without a lock. Null when
  // absent (after a change of user).
  json::SharedList<zornPlaylistDir> Playlists;

  // The current list (a snapshot; empty when absent).
  std::shared_ptr<const PlaylistList> Snapshot() const;
};

std::unique_lock<Mutex> LockForJson(const zornCatalog* catalog);

class zornRootDir : public DeniedFile {
 public:
  static constexpr size_t kPlayedQueueSize = 100;

  explicit zornRootDir(std::string token)
      : DeniedFile(/*logRefusals=*/false), Token(std::move(token)) {}

  // ---- the root folder on the drive (drive/root_folder.cpp) ----
  // Lists the kept playlists as "%02d. %s" folders, numbered by catalogue position.
  Status FindFiles(const Context& ctx, const binding::FileInfo& fi, std::string_view pattern,
                   const binding::FillFunc& fill) override;
  Result<binding::Stat> GetFileInformation(const Context& ctx,
                                           const binding::FileInfo& fi) override;

  const std::string Token;  // from the command line; never saved or logged
  zornCatalog Playlists;
  SizeTable SizesCache;                                     // guarded by zornFs::saveMu
  std::map<std::string, std::shared_ptr<playTime>> Played;  // guarded by zornFs::saveMu
  std::shared_ptr<Queue<playTime>> PlayedChan = std::make_shared<Queue<playTime>>(kPlayedQueueSize);
  AtomicShared<const UserSettings> Settings;     // may be absent
  std::atomic<Naming> Names{Naming::kNumbered};  // how folders and tracks are named
  std::atomic<bool> Paused{false};       // the user paused the sync (sync/sync_pause.h); saved
  mutable FolderIndexCache folderNames;  // the folders by name, never saved

  // ---- catalogue (sync/catalogue.cpp) ----
  // Fetches the catalogue from the service and lays it over the stored one. Failures are
  // logged; the stored catalogue then stays.
  void GetPlaylists();
};

}  // namespace zorn

namespace zorn::json {
template <>
struct FieldsOf<zornCatalog> {
  static const std::vector<Field<zornCatalog>>& Table();
};
template <>
struct FieldsOf<zornRootDir> {
  static const std::vector<Field<zornRootDir>>& Table();
};
}  // namespace zorn::json
