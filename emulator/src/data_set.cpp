/*
 * Converts the data set between JSON and the DataSet structs, validates it, and answers lookups
 * over its vectors. DataSetFromJson reads each section with Take, so absent or null members keep
 * their defaults, and then runs ValidateDataSet. A json exception from a wrongly typed member is
 * returned as the error text instead of escaping. LoadDataSetFile reads a whole file and parses it
 * without exceptions before handing it on. DataSetToJson writes the same keys the reader accepts,
 * so its output loads again. Lookups are linear scans that return pointers into the vectors, valid
 * only while those vectors are not changed.
 */
#include "data_set.h"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace emu {

namespace {

using nlohmann::json;

// Reads an optional member, keeping the default when it is absent. A value of
// the wrong type throws json::type_error, which the caller turns into an error.
template <typename T>
void Take(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it != object.end() && !it->is_null()) out = it->get<T>();
}

// find on a JSON value that is not an object returns end(), so such an entry yields a default
// Track, whose empty id CheckTrack then rejects.
Track TrackFromJson(const json& j) {
  Track t;
  Take(j, "id", t.id);
  Take(j, "title", t.title);
  Take(j, "post", t.post);
  Take(j, "artist", t.artist);
  Take(j, "srv", t.srv);
  Take(j, "hash_high", t.hash_high);
  Take(j, "adddate", t.adddate);
  Take(j, "file_format", t.file_format);
  Take(j, "seconds", t.seconds);
  Take(j, "sizebyte", t.sizebyte);
  return t;
}

json TrackToJson(const Track& t) {
  json j = {{"id", t.id},           {"title", t.title},
            {"post", t.post},       {"artist", t.artist},
            {"srv", t.srv},         {"hash_high", t.hash_high},
            {"adddate", t.adddate}, {"file_format", t.file_format}};
  // The defaults (seconds 0, sizebyte -1) are left out, and reading the output back restores them
  // through Take.
  if (t.seconds > 0) j["seconds"] = t.seconds;
  if (t.sizebyte >= 0) j["sizebyte"] = t.sizebyte;
  return j;
}

User UserFromJson(const json& j) {
  User u;
  Take(j, "login", u.login);
  Take(j, "email", u.email);
  Take(j, "password", u.password);
  Take(j, "token", u.token);
  Take(j, "uid", u.uid);
  Take(j, "format", u.format);
  // The JSON key "status" fills status_name.
  Take(j, "status", u.status_name);
  // "playlists" must be an array; get<std::vector<json>> throws type_error otherwise, and
  // DataSetFromJson reports it.
  if (auto it = j.find("playlists"); it != j.end()) {
    for (const auto& entry : it->get<std::vector<json>>()) {
      CatalogueEntry c;
      Take(entry, "id", c.playlist_id);
      Take(entry, "category", c.category);
      u.catalogue.push_back(c);
    }
  }
  return u;
}

json UserToJson(const User& u) {
  json catalogue = json::array();
  for (const auto& c : u.catalogue)
    catalogue.push_back({{"id", c.playlist_id}, {"category", c.category}});
  // "playlists" is always written, as an empty array when the catalogue is empty.
  return {{"login", u.login},        {"email", u.email},      {"password", u.password},
          {"token", u.token},        {"uid", u.uid},          {"format", u.format},
          {"status", u.status_name}, {"playlists", catalogue}};
}

std::string CheckTrack(const Track& t) {
  // Function-local statics compile each pattern once and reuse it on later calls.
  static const std::regex kId("[A-Za-z0-9_-]{1,64}");
  static const std::regex kDate("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
  // "3" and "3,7" pass; "", "3," and "3, 7" fail.
  static const std::regex kSrv("\\d+(,\\d+)*");
  if (!std::regex_match(t.id, kId))
    return "track id \"" + t.id + "\" must be 1-64 of A-Z a-z 0-9 _ -";
  if (!std::regex_match(t.srv, kSrv)) return "track " + t.id + ": srv must list server numbers";
  if (!std::regex_match(t.adddate, kDate))
    return "track " + t.id + ": adddate must be YYYY-MM-DD HH:MM:SS";
  // 4 * 3600 = 14400. Zero is allowed here because it means the data set's default length.
  if (t.seconds < 0 || t.seconds > 4 * 3600)
    return "track " + t.id + ": seconds must be 0 to 14400";
  return {};
}

}  // namespace

const User* DataSet::FindUserByToken(const std::string& token) const {
  // An empty token never matches, whatever the users hold.
  if (token.empty()) return nullptr;
  for (const auto& u : users)
    if (u.token == token) return &u;
  return nullptr;
}

const User* DataSet::FindUserByLoginOrEmail(const std::string& name) const {
  if (name.empty()) return nullptr;
  // The first user in vector order wins, so a name that is one user's login and another's email
  // resolves to whichever comes first.
  for (const auto& u : users)
    if (u.login == name || (!u.email.empty() && u.email == name)) return &u;
  return nullptr;
}

// Mutable counterpart of the lookups, for callers that edit a user in place, such as AddBigTracks.
User* DataSet::FindUserByLogin(const std::string& login) {
  for (auto& u : users)
    if (u.login == login) return &u;
  return nullptr;
}

const Playlist* DataSet::FindPlaylist(const std::string& id) const {
  for (const auto& p : playlists)
    if (p.id == id) return &p;
  return nullptr;
}

Playlist* DataSet::FindPlaylist(const std::string& id) {
  for (auto& p : playlists)
    if (p.id == id) return &p;
  return nullptr;
}

const Track* DataSet::FindTrack(const std::string& id) const {
  for (const auto& t : tracks)
    if (t.id == id) return &t;
  return nullptr;
}

const User* DataSet::DemoUser() const {
  for (const auto& u : users)
    if (u.login == demo_login) return &u;
  // An empty or unmatched demo_login falls back to the first user; the result is nullptr only when
  // there are no users.
  return users.empty() ? nullptr : &users.front();
}

int DataSet::SecondsOf(const Track& track) const {
  // With seconds 0 and audio_seconds 10 the track plays for 10 s.
  return track.seconds > 0 ? track.seconds : audio_seconds;
}

// Tracks are checked first so that playlists can test their track references, and playlists before
// users so that catalogues can test theirs. Only the first error found is returned.
std::string ValidateDataSet(const DataSet& data) {
  if (data.audio_seconds < 1 || data.audio_seconds > 4 * 3600)
    return "audio_seconds must be 1 to 14400";
  std::set<std::string> track_ids, playlist_ids, logins, tokens;
  for (const auto& t : data.tracks) {
    if (auto error = CheckTrack(t); !error.empty()) return error;
    if (!track_ids.insert(t.id).second) return "duplicate track id " + t.id;
  }
  static const std::regex kPlaylistId("[A-Za-z0-9_-]{1,64}");
  for (const auto& p : data.playlists) {
    if (!std::regex_match(p.id, kPlaylistId))
      return "playlist id \"" + p.id + "\" must be 1-64 of A-Z a-z 0-9 _ -";
    if (!playlist_ids.insert(p.id).second) return "duplicate playlist id " + p.id;
    for (const auto& id : p.track_ids)
      if (!track_ids.count(id)) return "playlist " + p.id + " lists unknown track " + id;
  }
  for (const auto& u : data.users) {
    if (u.login.empty()) return "a user has no login";
    if (!logins.insert(u.login).second) return "duplicate login " + u.login;
    if (u.token.empty()) return "user " + u.login + " has no token";
    if (!tokens.insert(u.token).second) return "duplicate token of user " + u.login;
    for (const auto& c : u.catalogue) {
      if (!playlist_ids.count(c.playlist_id))
        return "user " + u.login + " lists unknown playlist " + c.playlist_id;
      if (c.category.empty())
        return "user " + u.login + ": playlist " + c.playlist_id + " needs a category";
    }
  }
  // An empty demo_login is allowed; DemoUser then falls back to the first user.
  if (!data.demo_login.empty() && !logins.count(data.demo_login))
    return "demo_user " + data.demo_login + " is not a user";
  return {};
}

DataSetResult DataSetFromJson(const nlohmann::json& doc) {
  DataSetResult result;
  try {
    // Inside the try so that type errors from any Take below end in an error result.
    if (!doc.is_object()) return {std::nullopt, "the data set must be a JSON object"};
    DataSet data;
    Take(doc, "min_version", data.min_version);
    Take(doc, "audio_seconds", data.audio_seconds);
    Take(doc, "audio_tags", data.audio_tags);
    Take(doc, "demo_user", data.demo_login);
    if (auto it = doc.find("tracks"); it != doc.end())
      for (const auto& t : it->get<std::vector<json>>()) data.tracks.push_back(TrackFromJson(t));
    if (auto it = doc.find("playlists"); it != doc.end()) {
      for (const auto& j : it->get<std::vector<json>>()) {
        Playlist p;
        Take(j, "id", p.id);
        Take(j, "name", p.name);
        Take(j, "owner", p.owner);
        // "tracks" is read as an array of strings; numbers there throw type_error.
        Take(j, "tracks", p.track_ids);
        data.playlists.push_back(std::move(p));
      }
    }
    if (auto it = doc.find("users"); it != doc.end())
      for (const auto& u : it->get<std::vector<json>>()) data.users.push_back(UserFromJson(u));
    if (auto error = ValidateDataSet(data); !error.empty()) return {std::nullopt, error};
    result.data = std::move(data);
  } catch (const json::exception& e) {
    return {std::nullopt, std::string("data set: ") + e.what()};
  }
  return result;
}

DataSetResult LoadDataSetFile(const std::string& path) {
  // Binary mode hands the bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "cannot open data set " + path};
  std::stringstream text;
  text << in.rdbuf();
  // With allow_exceptions false a syntax error yields a discarded value instead of throwing.
  auto doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return {std::nullopt, "data set " + path + " is not valid JSON"};
  return DataSetFromJson(doc);
}

nlohmann::json DataSetToJson(const DataSet& data) {
  json tracks = json::array(), playlists = json::array(), users = json::array();
  for (const auto& t : data.tracks) tracks.push_back(TrackToJson(t));
  for (const auto& p : data.playlists)
    playlists.push_back(
        {{"id", p.id}, {"name", p.name}, {"owner", p.owner}, {"tracks", p.track_ids}});
  for (const auto& u : data.users) users.push_back(UserToJson(u));
  // Uses the same keys DataSetFromJson reads ("demo_user" for demo_login), so the result can be
  // loaded again.
  return {{"min_version", data.min_version},
          {"audio_seconds", data.audio_seconds},
          {"audio_tags", data.audio_tags},
          {"demo_user", data.demo_login},
          {"users", users},
          {"playlists", playlists},
          {"tracks", tracks}};
}

}  // namespace emu
