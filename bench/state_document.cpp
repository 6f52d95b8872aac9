/*
 * Builds the benchmarks' state document from a StateShape alone. Each playlist gets its tracks,
 * and every track id goes into a size map and an id list; the listening table is drawn from that
 * list and padded with ids outside it. SizesCache and the listening table are first gathered in
 * std::map, so their keys come out unique and ordered by their text, not their numeric value. They
 * are then appended to ordered_json objects without a key search.
 */
#include "state_document.h"

#include <fmt/format.h>

#include <map>

namespace zorn::bench {
namespace {

constexpr int64_t kTypicalTrackBytes = 31'457'280;  // a FLAC of about five minutes

// Appends to an object whose keys are unique by construction. ordered_json's own insertion
// looks for the key first, which makes a 20,000-key map quadratic to build.
void Append(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value) {
  // get_ref throws unless the object already holds an object, so callers pass one made with
  // ordered_json::object(). emplace_back on the underlying container skips the duplicate check,
  // which is why the keys must be unique.
  auto& entries = object.get_ref<nlohmann::ordered_json::object_t&>();
  entries.nlohmann::ordered_json::object_t::Container::emplace_back(std::move(key),
                                                                    std::move(value));
}

std::string TimeText(int n) {
  // Every field stays in range for any n ≥ 0: month 1–12, day 1–28, milliseconds 1–991. For n = 13
  // this gives 2024-02-14T13:13:31.131Z.
  return fmt::format("2024-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", 1 + n % 12, 1 + n % 28,
                     n % 24, n % 60, (n * 7) % 60, (n % 100) * 10 + 1);
}

nlohmann::ordered_json Track(const std::string& id, int position, const std::string& playlist,
                             int64_t size) {
  const std::string artist = fmt::format("Артист {}", position % 37);
  const std::string title = fmt::format("Ёлка Track {}", id);
  nlohmann::ordered_json t;
  t["id"] = id;
  t["title"] = title;
  t["post"] = "Original Mix";
  t["artist"] = artist;
  t["sizebyte"] = size;
  t["srv"] = "3,7";
  t["hash_high"] = fmt::format("{:08x}", static_cast<uint32_t>(std::hash<std::string>{}(id)));
  t["adddate"] = fmt::format("2023-{:02d}-{:02d} 12:{:02d}:00", 1 + position % 12,
                             1 + position % 28, position % 60);
  t["file_format"] = "FLAC";
  t["Filename"] = fmt::format("{:03d}. {} - {} (Original Mix).flac", position, artist, title);
  t["playlist"] = playlist;
  t["HeadSize"] = size;
  return t;
}

}  // namespace

nlohmann::ordered_json MakeStateDocument(const StateShape& shape) {
  nlohmann::ordered_json lists = nlohmann::ordered_json::array();
  std::map<std::string, int64_t> sizes;
  std::vector<std::string> trackIds;
  for (int p = 0; p < shape.playlists; ++p) {
    const std::string pid = fmt::format("{}", 5000 + p);
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
    for (int i = 0; i < shape.tracksPerPlaylist; ++i) {
      const bool cached = p == 0 && i < static_cast<int>(shape.cached.size());
      const std::string id =
          cached ? shape.cached[i].id : fmt::format("{}", 200000 + p * shape.tracksPerPlaylist + i);
      const int64_t size = cached ? shape.cached[i].size : kTypicalTrackBytes + i * 1024;
      tracks.push_back(Track(id, i, pid, size));
      sizes[id] = size;
      trackIds.push_back(id);
    }
    nlohmann::ordered_json pl;
    pl["id"] = pid;
    pl["name"] = fmt::format("Плейлист {} Deep House Ёлка_Mix!", p);
    // Every third playlist, starting at playlist 0, is liked with owner "другой"; at 200 playlists
    // that is 67 liked and 133 own.
    pl["owner.name"] = p % 3 ? "dj" : "другой";
    pl["category"] = p % 3 ? "own" : "liked";
    pl["playlist"] = fmt::format("/api2/playlists/tracks/?id={}", pid);
    pl["Count"] = shape.tracksPerPlaylist;
    pl["Download"] = true;
    pl["Tracks"] = std::move(tracks);
    pl["FolderName"] = "";  // named only under stable naming
    lists.push_back(std::move(pl));
  }
  // The listening table is written with its keys in ascending order.
  std::map<std::string, nlohmann::ordered_json> played;
  for (int n = 0; n < shape.listeningEntries && !trackIds.empty(); ++n) {
    // A repeated id overwrites its earlier entry in played, which is why the next loop counts the
    // map's size. With 20,000 tracks, 7919·n mod 20,000 does not repeat for the first 20,000
    // values of n, since 7919 shares no factor with 20,000.
    const std::string& id = trackIds[(static_cast<size_t>(n) * 7919) % trackIds.size()];
    nlohmann::ordered_json e;
    e["track_id"] = id;
    e["time"] = TimeText(n);
    e["last_access"] = TimeText(n + 1);
    e["total"] = sizes[id];
    e["readed"] = 4096 * (n % 50);
    played[id] = std::move(e);
  }
  // Runs until played holds exactly listeningEntries ids. This covers more entries than tracks as
  // well as entries lost to repeats; with no tracks at all, every entry comes from here.
  for (int n = 0; played.size() < static_cast<size_t>(shape.listeningEntries); ++n) {
    // More entries than tracks: tracks of playlists no longer kept keep their listening.
    const std::string id = fmt::format("{}", 900000 + n);
    nlohmann::ordered_json e;
    e["track_id"] = id;
    e["time"] = TimeText(n);
    e["last_access"] = TimeText(n + 1);
    e["total"] = kTypicalTrackBytes;
    e["readed"] = 8192;
    played[id] = std::move(e);
  }
  nlohmann::ordered_json playedDoc = nlohmann::ordered_json::object();
  for (auto& [id, e] : played) Append(playedDoc, id, std::move(e));
  // SizesCache, too, is written with its keys in order.
  nlohmann::ordered_json sizesDoc = nlohmann::ordered_json::object();
  for (auto& [id, size] : sizes) Append(sizesDoc, id, size);

  nlohmann::ordered_json doc;
  doc["Playlists"] = {{"status", "ok"}, {"message", ""}, {"playlists", std::move(lists)}};
  doc["SizesCache"] = std::move(sizesDoc);
  doc["played"] = std::move(playedDoc);
  doc["settings"] = {{"format", "flac"}, {"uid", 1015}};
  doc["names"] = "numbered";
  doc["paused"] = false;
  return doc;
}

std::string DumpStateDocument(const nlohmann::ordered_json& doc) {
  // Indent 1 gives one space per nesting level, and dump keeps the Cyrillic text as raw UTF-8 by
  // default.
  return doc.dump(1);
}

}  // namespace zorn::bench
