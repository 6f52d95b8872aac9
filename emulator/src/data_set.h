// The emulator's data: users, playlists and tracks, as the service would hold
// them. Loaded from the built-in demo set or a JSON file (format in README.md),
// and changed at run time through the control API.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct Track {
  std::string id;  // [A-Za-z0-9_-]+: it also names the audio cache files
  std::string title;
  std::string post;
  std::string artist;
  std::string srv;  // media server numbers, e.g. "3,7"
  std::string hash_high;
  std::string adddate;         // "YYYY-MM-DD HH:MM:SS"
  std::string file_format;     // "FLAC", "WAV" or "320"
  int seconds = 0;             // length of the generated audio; 0: the data set's default
  std::int64_t sizebyte = -1;  // listed size; -1: the size of the audio in file_format
};

struct Playlist {
  std::string id;
  std::string name;
  std::string owner;                   // shown as "owner.name"
  std::vector<std::string> track_ids;  // in the service's order
};

// One entry of a user's catalogue: which playlist, and whether it is the
// user's own or one they liked.
struct CatalogueEntry {
  std::string playlist_id;
  std::string category;  // "own" or "liked"
};

struct User {
  std::string login;
  std::string email;
  std::string password;
  std::string token;
  std::int64_t uid = 0;
  std::string format;       // "flac", "320" or "128"
  std::string status_name;  // names the status icon picture
  std::vector<CatalogueEntry> catalogue;
};

struct DataSet {
  int min_version = 3;
  int audio_seconds = 10;  // default length of a track's audio
  bool audio_tags = true;  // audio files carry the tracks' artist, title and mix
  std::string demo_login;  // the user whose credentials the ready line prints
  std::vector<User> users;
  std::vector<Playlist> playlists;
  std::vector<Track> tracks;

  const User* FindUserByToken(const std::string& token) const;
  const User* FindUserByLoginOrEmail(const std::string& name) const;
  User* FindUserByLogin(const std::string& login);
  const Playlist* FindPlaylist(const std::string& id) const;
  Playlist* FindPlaylist(const std::string& id);
  const Track* FindTrack(const std::string& id) const;
  const User* DemoUser() const;
  int SecondsOf(const Track& track) const;
};

// Decodes and checks a data set. Errors name the offending entry.
struct DataSetResult {
  std::optional<DataSet> data;
  std::string error;
};
DataSetResult DataSetFromJson(const nlohmann::json& doc);
DataSetResult LoadDataSetFile(const std::string& path);
nlohmann::json DataSetToJson(const DataSet& data);

// Checks references and identifiers; empty when the set is consistent.
std::string ValidateDataSet(const DataSet& data);

}  // namespace emu
