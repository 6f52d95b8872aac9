/*
 * Serves the client API routes: a settings check, a user's catalogue, a playlist's track list,
 * audio downloads from media hosts and listening-chunk reports. Each handler reads the shared data
 * set through ctx.state.Read. Where audio work is needed, it copies what it needs inside the
 * callback and does that work after Read returns. Most handlers take the token from the "token"
 * parameter. Downloads take it from the Cookie header and also check the "user" parameter against
 * the token's uid. Chunk reports are passed to ctx.control, where the test-control API reads them.
 */
#include "drive_api.h"

#include <map>
#include <regex>

#include "audio_encoders.h"

namespace emu {

namespace {

using nlohmann::json;

Reply Settings(ApiContext& ctx, const Incoming& in) {
  // A missing or non-integer version gives nullopt, which the check below treats as outdated.
  const auto version = ParseInteger(in.Param("version"));
  return ctx.state.Read([&](const DataSet& d) {
    // The version is judged before the token: an outdated client must update
    // whoever it is.
    if (!version || *version < d.min_version)
      return Reply::Text("must_update", "text/plain; charset=utf-8");
    const User* user = d.FindUserByToken(in.Param("token"));
    if (!user) return Reply::Error(403, kInvalidToken);
    return Reply::Json({{"uid", user->uid}, {"format", user->format}});
  });
}

Reply Catalogue(ApiContext& ctx, const Incoming& in) {
  return ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByToken(in.Param("token"));
    if (!user) return Reply::Error(403, kInvalidToken);
    json playlists = json::array();
    for (const auto& entry : user->catalogue) {
      const Playlist* p = d.FindPlaylist(entry.playlist_id);
      // Catalogue entries that name no existing playlist are skipped, not reported.
      if (!p) continue;
      playlists.push_back({{"id", p->id},
                           {"name", p->name},
                           {"owner.name", p->owner},
                           {"category", entry.category},
                           {"playlist", TrackListPath(p->id)},
                           {"count_track", p->track_ids.size()}});
    }
    return Reply::Json({{"status", "ok"}, {"message", ""}, {"playlists", playlists}});
  });
}

AudioTags TagsOf(const DataSet& d, const Track& t) {
  // With audio_tags off the tags are empty, so both the size estimate and the generated audio
  // leave them out.
  if (!d.audio_tags) return {};
  return {t.artist, t.title, t.post};
}

std::int64_t ListedSize(const Track& t, int seconds, const AudioTags& tags) {
  // An explicit sizebyte wins; otherwise the size is estimated from the source format, length and
  // tags.
  return t.sizebyte >= 0 ? t.sizebyte : EstimatedSize(SourceFormatOf(t.file_format), seconds, tags);
}

Reply TrackList(ApiContext& ctx, const Incoming& in) {
  const std::string playlist_id = in.Param("id");
  std::optional<long long> count;
  // Read from the query only. Absent means no limit, "0" gives an empty list, and a negative or
  // non-numeric value is a 400.
  if (const auto text = FieldValue(in.query_params, "count")) {
    count = ParseInteger(*text);
    if (!count || *count < 0) return Reply::Error(400, "count must be a whole number");
  }
  struct Listed {
    Track track;
    int seconds;
    AudioTags tags;
  };
  // Tracks are copied out so that the size estimates below run after Read has returned.
  std::vector<Listed> tracks;
  std::string error;
  int error_status = 200;
  ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByToken(in.Param("token"));
    if (!user) {
      error = kInvalidToken, error_status = 403;
      return;
    }
    // A playlist that exists but is not in this user's catalogue gets the same 404 as a missing
    // one.
    const bool listed = std::any_of(user->catalogue.begin(), user->catalogue.end(),
                                    [&](const auto& c) { return c.playlist_id == playlist_id; });
    const Playlist* p = d.FindPlaylist(playlist_id);
    if (!listed || !p) {
      error = "Playlist not found", error_status = 404;
      return;
    }
    for (const auto& id : p->track_ids) {
      if (count && static_cast<long long>(tracks.size()) >= *count) break;
      // Unknown ids are skipped and do not count, so with count=2 and an unknown first id the next
      // two known tracks are listed.
      if (const Track* t = d.FindTrack(id)) tracks.push_back({*t, d.SecondsOf(*t), TagsOf(d, *t)});
    }
  });
  if (!error.empty()) return Reply::Error(error_status, error);
  json list = json::array();
  for (const auto& [t, seconds, tags] : tracks) {
    list.push_back({{"id", t.id},
                    {"title", t.title},
                    {"post", t.post},
                    {"artist", t.artist},
                    {"sizebyte", ListedSize(t, seconds, tags)},
                    {"srv", t.srv},
                    {"hash_high", t.hash_high},
                    {"adddate", t.adddate},
                    {"file_format", t.file_format},
                    {"playlist", playlist_id},
                    {"duration", seconds}});
  }
  return Reply::Json(list);
}

// Splits srv on commas and compares whole elements: with "12,3", server "3" matches but "1" does
// not, because "12" is compared entire.
bool ServerListed(const std::string& srv, const std::string& server) {
  std::size_t start = 0;
  while (start <= srv.size()) {
    const auto comma = srv.find(',', start);
    if (srv.substr(start, comma - start) == server) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

Reply Download(ApiContext& ctx, const Incoming& in) {
  // Media hosts are "n" + server number + "." + the site domain.
  const std::regex media_host("n([0-9]+)\\." +
                              std::regex_replace(ctx.urls.media_domain, std::regex("\\."), "\\."));
  std::smatch host_match;
  if (!std::regex_match(in.host_name, host_match, media_host))
    return Reply::Error(404, "downloads are served by the media hosts only");
  const std::string server = host_match[1];
  // The route's capture group, already limited to [A-Za-z0-9_-].
  const std::string track_id = in.matches.at(0);
  const auto format = AudioFormatFromName(in.Param("format"));
  const auto token = CookieValue(in.Header("Cookie"), "token");
  std::optional<Track> track;
  int seconds = 0;
  AudioTags tags;
  Reply refusal;
  const bool allowed = ctx.state.Read([&](const DataSet& d) {
    const Track* t = d.FindTrack(track_id);
    if (!t || !ServerListed(t->srv, server)) {
      refusal = Reply::Error(404, "Track not found on this server");
      return false;
    }
    const User* user = token ? d.FindUserByToken(*token) : nullptr;
    if (!user) {
      refusal = Reply::Error(403, kInvalidToken);
      return false;
    }
    // Compared as text, so "1015" matches uid 1015 but "01015" does not.
    if (in.Param("user") != std::to_string(user->uid)) {
      refusal = Reply::Error(403, "The user does not match the token");
      return false;
    }
    track = *t;
    seconds = d.SecondsOf(*t);
    tags = TagsOf(d, *t);
    return true;
  });
  // The track, token and user checks come before the format check, so a bad token gives 403 even
  // when the format is unknown.
  if (!allowed) return refusal;
  if (!format) return Reply::Error(400, "Unknown format");
  // Lossless copies exist only in the track's own lossless format.
  if ((*format == AudioFormat::kFlac && track->file_format != "FLAC") ||
      (*format == AudioFormat::kWav && track->file_format != "WAV"))
    return Reply::Error(404, "Format not available for this track");
  // Audio is fetched outside Read, with the values copied above.
  const AudioFile file = ctx.state.audio().Get(track->id, seconds, *format, tags);
  if (!file.error.empty()) return Reply::Error(500, "audio unavailable");
  // A range that starts past the end cannot be served; httplib itself would
  // answer it with an empty 206.
  for (const auto& [first, last] : in.request->ranges)
    if (first >= 0 && first >= file.size) return Reply::Text("", ContentTypeOf(*format), 416);
  Reply reply;
  reply.content_type = ContentTypeOf(*format);
  reply.file = file;
  return reply;
}

Reply Chunks(ApiContext& ctx, const Incoming& in) {
  // rfind at position 0 is a prefix test, so a type with parameters such as "; charset=utf-8" is
  // accepted.
  if (in.content_type.rfind("application/x-www-form-urlencoded", 0) != 0)
    return Reply::Error(400, "expected an application/x-www-form-urlencoded form");
  // Matches keys such as "chunks[0][track]"; form fields in any other shape are ignored.
  static const std::regex kChunkKey("chunks\\[([0-9]+)\\]\\[([A-Za-z_]+)\\]");
  // Keyed by number, so chunk 10 comes after chunk 2, and a repeated key overwrites the earlier
  // value.
  std::map<long long, json> chunks;
  for (const auto& [key, value] : in.form) {
    std::smatch m;
    if (std::regex_match(key, m, kChunkKey)) chunks[std::stoll(m[1])][m[2].str()] = value;
  }
  return ctx.state.Read([&](const DataSet& d) {
    const User* user = d.FindUserByToken(in.Param("token"));
    if (!user) return Reply::Error(403, kInvalidToken);
    // The token is checked first, so a bad token gives 403 even when no chunks were sent.
    if (chunks.empty()) return Reply::Error(400, "no chunks");
    json listened = json::array();
    for (auto& [index, chunk] : chunks) {
      const std::string track = chunk.value("track", "");
      const bool known = d.FindTrack(track) != nullptr;
      chunk["index"] = index;
      chunk["login"] = user->login;
      chunk["uid"] = user->uid;
      chunk["known_track"] = known;
      // Every chunk is recorded, including those with unknown tracks, which carry known_track
      // false.
      ctx.control.RecordReport(chunk);
      // Only known tracks whose id parses as an integer are listed, so a known id such as "abc" is
      // recorded but not listed.
      if (const auto id = ParseInteger(track); known && id) listened.push_back(*id);
    }
    return Reply::Json({{"status", "ok"}, {"listened", listened}});
  });
}

}  // namespace

std::string TrackListPath(const std::string& playlist_id) {
  // Catalogue sends this path to clients, and it must match the track-list route registered below.
  return "/api2/playlists/tracks/?id=" + playlist_id;
}

// The handlers capture ctx by reference, so ctx must outlive the router.
void AddDriveEndpoints(Router& router, ApiContext& ctx) {
  router.Get("/api2/zorn_drive_win", [&ctx](const Incoming& in) { return Settings(ctx, in); });
  router.Get("/api2/playlists/", [&ctx](const Incoming& in) { return Catalogue(ctx, in); });
  router.Get("/api2/playlists/tracks/", [&ctx](const Incoming& in) { return TrackList(ctx, in); });
  router.Get("/download/([A-Za-z0-9_-]+)",
             [&ctx](const Incoming& in) { return Download(ctx, in); });
  router.Post("/player/chunks", [&ctx](const Incoming& in) { return Chunks(ctx, in); });
}

}  // namespace emu
