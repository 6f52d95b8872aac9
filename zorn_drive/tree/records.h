// The small records of the drive service: listening entries, settings, download progress
// events and front-end commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_fields.h"

namespace zorn {

using TimePoint = json::TimePoint;

// One listening entry: how much of a track was read in the current listening span.
struct playTime {
  std::string TrackId;
  TimePoint Time{};        // start of the current listening span
  TimePoint LastAccess{};  // latest read
  int64_t Total = 0;       // size of the track when the entry began
  int64_t Readed = 0;      // bytes read in the span
};

// The user's settings as the service last sent them. Replaced whole, never changed in
// place, so a reader holding one sees a consistent record.
struct UserSettings {
  std::string Format;
  int64_t Uid = 0;  // 0: the token is not valid
};

// A progress event of one track download, from the download to its playlist's collector.
struct progressInfo {
  std::string Playlist;
  std::string Name;
  int64_t Size = 0;
  int64_t Downloaded = 0;
  TimePoint Started{};
  double Speed = 0;
  int64_t Id = 0;         // the track's position in its list
  bool Retrying = false;  // the transfer broke and waits to be tried again
  // Why this run gave the track up ("refused", "network", "disk_full", "disk",
  // "too_large"); empty while it is not given up.
  std::string Missing;
};

// A command line from the front end. Every key is optional.
struct message {
  std::string Download;
  std::string Remove;
  int64_t Count = 0;
  std::string RemoveAll;
  std::string Names;  // "stable" or "numbered": how the drive names folders and tracks
  // Absent from most commands: only a command that carries the key changes the pause.
  std::optional<bool> Pause;    // the user pauses (true) or resumes (false) the sync
  std::optional<bool> Metered;  // the connection is metered and syncing on it is not allowed
  // The downloads' bandwidth limit in bytes a second, 0: off; below zero (the key absent):
  // unchanged.
  int64_t Limit = -1;
};

}  // namespace zorn

namespace zorn::json {
template <>
struct FieldsOf<playTime> {
  static const std::vector<Field<playTime>>& Table();
};
template <>
struct FieldsOf<UserSettings> {
  static const std::vector<Field<UserSettings>>& Table();
};
template <>
struct FieldsOf<message> {
  static const std::vector<Field<message>>& Table();
};
}  // namespace zorn::json
