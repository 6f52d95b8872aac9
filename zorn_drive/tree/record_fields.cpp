// How every record maps to JSON: one table per record, used by the state file, the
// service's answers and the front-end channel alike. Keys are in the order the records
// are written. Fields marked Local are the user's choices and the service's bookkeeping:
// the state file restores them, an answer of the service never sets them. The tables are never
// destroyed: a background save may still be encoding while the process exits.
#include "tree/records.h"
#include "tree/zorn_file.h"
#include "tree/zorn_playlist.h"
#include "tree/zorn_root.h"

namespace zorn {

std::unique_lock<Mutex> LockForJson(const zornFile* track) {
  return std::unique_lock(track->mu);
}
std::unique_lock<Mutex> LockForJson(const zornPlaylistDir* playlist) {
  return std::unique_lock(playlist->mu);
}
std::unique_lock<Mutex> LockForJson(const zornCatalog* catalog) {
  return std::unique_lock(catalog->mu);
}

}  // namespace zorn

namespace zorn::json {
namespace {

// A track whose id changes is a different track from then on: it forgets the cache file
// it had open and the cached size of the old track. The field layer decodes a track under
// its track lock (LockForJson), which the analysis cannot follow through the table.
Field<zornFile> TrackId() {
  return {"id",
          [](Value v, zornFile& t, DecodeErrors& e) ZORN_NO_THREAD_SAFETY_ANALYSIS {
            CompactText id = t.Id;
            detail::DecodeText(v, id, e, "id");
            if (id == t.Id) return;
            t.Id = std::move(id);
            t.openCache.reset();
            t.cacheWhole = false;
            t.HeadSize = 0;
          },
          [](const zornFile& t, Writer& out) { out.String(t.Id); }};
}

}  // namespace

const std::vector<Field<playTime>>& FieldsOf<playTime>::Table() {
  static const auto& table = *new std::vector<Field<playTime>>{
      Text("track_id", &playTime::TrackId),       Time("time", &playTime::Time),
      Time("last_access", &playTime::LastAccess), Int("total", &playTime::Total),
      Int("readed", &playTime::Readed),
  };
  return table;
}

const std::vector<Field<UserSettings>>& FieldsOf<UserSettings>::Table() {
  static const auto& table = *new std::vector<Field<UserSettings>>{
      Text("format", &UserSettings::Format),
      Int("uid", &UserSettings::Uid),
  };
  return table;
}

const std::vector<Field<message>>& FieldsOf<message>::Table() {
  static const auto& table = *new std::vector<Field<message>>{
      Text("download", &message::Download),
      Text("remove", &message::Remove),
      Int("count", &message::Count),
      Text("remove_all", &message::RemoveAll),
  };
  return table;
}

const std::vector<Field<zornFile>>& FieldsOf<zornFile>::Table() {
  static const auto& table = *new std::vector<Field<zornFile>>{
      TrackId(),
      Text("title", &zornFile::Title),
      Text("post", &zornFile::Post),
      Text("artist", &zornFile::Artist),
      Int("sizebyte", &zornFile::Sizebyte),
      Text("srv", &zornFile::Srv),
      Text("hash_high", &zornFile::Hash),
      Text("adddate", &zornFile::AddDate),
      Text("file_format", &zornFile::FileFormat),
      Local(Text("Filename", &zornFile::Filename)),
      Text("playlist", &zornFile::Playlist),
      Local(AtomicInt("HeadSize", &zornFile::HeadSize)),
  };
  return table;
}

const std::vector<Field<zornPlaylistDir>>& FieldsOf<zornPlaylistDir>::Table() {
  static const auto& table = *new std::vector<Field<zornPlaylistDir>>{
      Text("id", &zornPlaylistDir::Id),
      Text("name", &zornPlaylistDir::Name),
      Text("owner.name", &zornPlaylistDir::Owner),
      Text("category", &zornPlaylistDir::Category),
      Text("playlist", &zornPlaylistDir::Playlist),
      Local(AtomicInt("Count", &zornPlaylistDir::Count)),
      Local(AtomicBool("Download", &zornPlaylistDir::Download)),
      Local(RecordList("Tracks", &zornPlaylistDir::Tracks)),
  };
  return table;
}

const std::vector<Field<zornCatalog>>& FieldsOf<zornCatalog>::Table() {
  static const auto& table = *new std::vector<Field<zornCatalog>>{
      Text("status", &zornCatalog::Status),
      Text("message", &zornCatalog::Message),
      RecordList("playlists", &zornCatalog::Playlists),
  };
  return table;
}

const std::vector<Field<zornRootDir>>& FieldsOf<zornRootDir>::Table() {
  static const auto& table = *new std::vector<Field<zornRootDir>>{
      Embedded("Playlists", &zornRootDir::Playlists),
      IntMap("SizesCache", &zornRootDir::SizesCache),
      RecordMap("played", &zornRootDir::Played),
      AtomicRecordRef("settings", &zornRootDir::Settings),
  };
  return table;
}

}  // namespace zorn::json
