// The state document the benchmarks use: a catalogue of kept playlists with their track
// lists, the sizes of their downloads and a listening table, shaped as the drive writes
// "playlists.json".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zorn::bench {

// A track whose cache file exists: it is listed with its real size, so the drive serves it.
struct CachedTrack {
  std::string id;
  int64_t size = 0;
};

struct StateShape {
  int playlists = 200;
  int tracksPerPlaylist = 100;
  int listeningEntries = 5000;
  // Placed first in the first playlist, in this order.
  std::vector<CachedTrack> cached;
};

// The document, with keys in the order the drive writes them. Names mix Cyrillic and
// Latin text as the service's do; everything follows from the shape (no randomness).
nlohmann::ordered_json MakeStateDocument(const StateShape& shape);

// The document as the drive writes it: one space of indentation per level.
std::string DumpStateDocument(const nlohmann::ordered_json& doc);

}  // namespace zorn::bench
