// How every record maps to JSON: one table per record, used by the state file, the
// service's answers and the front-end channel alike. Keys are in the order the records
// are written. Fields marked Local are the user's choices and the service's bookkeeping:
// the state file restores them, an answer of the service never sets them. The tables are never
// destroyed: a background save may still be encoding while the process exits.
#include <optional>
#include <unordered_map>

#include "base/text.h"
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

// The "id" of a catalogue element, matched as the field layer matches keys: exactly, else
// without regard to letter case. Nothing when the element has no id text.
std::optional<std::string_view> ElementId(Value item) {
  if (!item.is_object()) return std::nullopt;
  std::optional<std::string_view> loose;
  for (const auto [key, value] : item.members()) {
    if (!value.is_string()) continue;
    if (key == "id") return value.string();
    if (!loose && EqualsIgnoreCase(key, "id")) loose = value.string();
  }
  return loose;
}

// The catalogue's list. The state file lays it over the list by position, as it was saved.
// An answer of the service is matched to the stored records by playlist id: a playlist the
// service lists elsewhere keeps its choices (Download, Count), its track list, its run and
// its cache; the list takes the service's order; a stored playlist the answer no longer
// lists is dropped, as a list cut short drops its last records. An element without a known
// id gets a fresh record.
Field<zornCatalog> CatalogueList() {
  Field<zornCatalog> byPosition = RecordList("playlists", &zornCatalog::Playlists);
  return {"playlists",
          [byPosition](Value v, zornCatalog& c, DecodeErrors& e) {
            if (e.source() != Source::kService || !v.is_array()) return byPosition.decode(v, c, e);
            const auto old = c.Playlists.load();
            std::unordered_map<std::string, std::shared_ptr<zornPlaylistDir>> byId;
            if (old) {
              byId.reserve(old->size());
              for (const auto& pl : *old) byId.emplace(pl->CurrentId(), pl);
            }
            std::vector<std::shared_ptr<zornPlaylistDir>> fresh;
            fresh.reserve(v.size());
            for (const Value item : v.elements()) {
              std::shared_ptr<zornPlaylistDir> rec;
              if (auto id = ElementId(item)) {
                // Each stored record goes to one element: a second element with the same
                // id is another record.
                if (auto it = byId.find(std::string(*id)); it != byId.end()) {
                  rec = std::move(it->second);
                  byId.erase(it);
                }
              }
              if (!rec) rec = std::make_shared<zornPlaylistDir>();
              if (!item.is_null()) DecodeObject(item, *rec, e, "playlists");
              fresh.push_back(std::move(rec));
            }
            c.Playlists.store(std::make_shared<const std::vector<std::shared_ptr<zornPlaylistDir>>>(
                std::move(fresh)));
          },
          byPosition.write};
}

// The naming of the drive: "numbered" or "stable"; any other text is no choice and keeps
// the one in use.
Field<zornRootDir> NamesChoice() {
  return Local(Field<zornRootDir>{
      "names",
      [](Value v, zornRootDir& r, DecodeErrors& e) {
        if (v.is_null()) return;
        if (!v.is_string()) return e.WrongType("names", v, "string");
        if (auto naming = NamingFromText(v.string())) r.Names = *naming;
      },
      [](const zornRootDir& r, Writer& out) { out.String(NamingText(r.Names)); }});
}

// A flag of a command that only the commands carrying its key set: absent, the command leaves
// the flag's state as it is.
Field<message> CommandFlag(std::string_view key, std::optional<bool> message::*m) {
  return {key,
          [key, m](Value v, message& r, DecodeErrors& e) {
            if (v.is_null()) return;
            if (!v.is_bool()) return e.WrongType(key, v, "bool");
            r.*m = v.boolean();
          },
          [m](const message& r, Writer& out) {
            if (r.*m)
              out.Bool(*(r.*m));
            else
              out.Null();
          }};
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
      Text("names", &message::Names),
      CommandFlag("pause", &message::Pause),
      CommandFlag("metered", &message::Metered),
      Int("limit", &message::Limit),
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
      // After the fields the previous version wrote, which ignores it.
      Local(Text("FolderName", &zornPlaylistDir::FolderName)),
  };
  return table;
}

const std::vector<Field<zornCatalog>>& FieldsOf<zornCatalog>::Table() {
  static const auto& table = *new std::vector<Field<zornCatalog>>{
      Text("status", &zornCatalog::Status),
      Text("message", &zornCatalog::Message),
      CatalogueList(),
  };
  return table;
}

const std::vector<Field<zornRootDir>>& FieldsOf<zornRootDir>::Table() {
  static const auto& table = *new std::vector<Field<zornRootDir>>{
      Embedded("Playlists", &zornRootDir::Playlists),
      IntMap("SizesCache", &zornRootDir::SizesCache),
      RecordMap("played", &zornRootDir::Played),
      AtomicRecordRef("settings", &zornRootDir::Settings),
      NamesChoice(),
      // Written after the keys older versions wrote; they ignore it, and a file without it
      // leaves the sync running.
      Local(AtomicBool("paused", &zornRootDir::Paused)),
  };
  return table;
}

}  // namespace zorn::json
