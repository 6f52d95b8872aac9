// What the sync engine's tests share: starting a download run the way a track-list fetch
// starts it, waiting for it, and reading progress lines and the log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_fields.h"
#include "drive_fixture.h"
#include "tree/zorn_fs.h"

namespace zorn::testing {

// The emulator's address of a playlist's track list (before "?id=").
inline constexpr const char* kListPath = "/api2/playlists/tracks/";

// A kept playlist whose list address is the emulator's. A run is marked active, so the
// fetch starts none and the test sees the list exactly as the fetch left it.
inline std::shared_ptr<zornPlaylistDir> KeptPlaylist(DriveFixture& d, const std::string& id,
                                                     int64_t count,
                                                     const std::vector<std::string>& trackIds) {
  auto pl = d.AddPlaylist(id, count, trackIds);
  MutexLock lock(pl->mu);
  pl->Playlist = std::string(kListPath) + "?id=" + id;
  pl->Downloading = Context();
  return pl;
}

// Registers a new run on the playlist (cancelling an older one), as the list fetch does.
inline void RegisterRun(zornPlaylistDir& pl) {
  MutexLock lock(pl.mu);
  if (pl.DownloadCancel) pl.DownloadCancel();
  auto [ctx, cancel] = Context::WithCancel(myFileSystem.load()->TaskContext());
  pl.Downloading = ctx;
  pl.DownloadCancel = cancel;
  pl.progress = std::make_shared<Queue<progressInfo>>(0);
}

// Starts a run on a task of the service, as the list fetch does; the future is ready once
// `downloadFiles` returned (at once, after a test failure, when no task could start).
inline std::future<void> StartRun(const std::shared_ptr<zornPlaylistDir>& pl) {
  RegisterRun(*pl);
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> result = finished->get_future();
  Status started = myFileSystem.load()->Spawn([pl, finished] {
    pl->downloadFiles();
    finished->set_value();
  });
  if (!started.ok()) {
    ADD_FAILURE() << "download run not started: " << started.ToString();
    finished->set_value();
  }
  return result;
}

// Runs one download run to its end; false when it did not end within `limit`.
inline bool RunToEnd(const std::shared_ptr<zornPlaylistDir>& pl,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  return StartRun(pl).wait_for(limit) == std::future_status::ready;
}

inline bool RunActive(zornPlaylistDir& pl) {
  MutexLock lock(pl.mu);
  return pl.Downloading.has_value();
}

inline void CancelRun(zornPlaylistDir& pl) {
  MutexLock lock(pl.mu);
  if (pl.DownloadCancel) pl.DownloadCancel();
}

// The lines of the log, in order.
inline std::vector<std::string> LogLines(const DriveFixture& d) {
  std::vector<std::string> lines;
  std::istringstream in(d.LogText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline size_t CountInLog(const DriveFixture& d, const std::string& needle) {
  size_t n = 0;
  for (const auto& line : LogLines(d))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// Waits until `pred` holds, checking every 10 ms; false when `ms` passed first.
template <class Pred>
bool WaitUntil(Pred pred, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A progress line decoded with its keys in the order they were written.
struct ProgressLine {
  std::string playlist;
  int64_t count = -1;
  int64_t done = -1;
  double speed = -1;
  std::string category;
  int64_t total = -1;
  int64_t retrying = 0;  // absent: none
  // "missing": each track the run gave up, its name and why; absent: none.
  std::vector<std::pair<std::string, std::string>> missing;
  std::vector<std::string> keys;
};

inline std::optional<ProgressLine> ParseProgress(const std::string& text) {
  json::Json doc = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("playlist")) return std::nullopt;
  ProgressLine p;
  for (const auto& [key, value] : doc.items()) p.keys.push_back(key);
  p.playlist = doc.value("playlist", "");
  p.count = doc.value("count", int64_t{-1});
  p.done = doc.value("done", int64_t{-1});
  p.speed = doc.value("speed", -1.0);
  p.category = doc.value("category", "");
  p.total = doc.value("total", int64_t{-1});
  p.retrying = doc.value("retrying", int64_t{0});
  if (doc.contains("missing") && doc["missing"].is_array()) {
    for (const auto& entry : doc["missing"])
      p.missing.emplace_back(entry.value("track", ""), entry.value("why", ""));
  }
  return p;
}

// Every progress line written so far (and not taken before).
inline std::vector<ProgressLine> TakeProgress(DriveFixture& d) {
  std::vector<ProgressLine> lines;
  for (const auto& text : d.TakeOutputLines())
    if (auto p = ParseProgress(text)) lines.push_back(*p);
  return lines;
}

// Collects progress lines until one satisfies `pred` (or `ms` passed).
template <class Pred>
std::vector<ProgressLine> CollectUntil(DriveFixture& d, Pred pred, int ms = 20000) {
  std::vector<ProgressLine> all;
  WaitUntil(
      [&] {
        for (auto& p : TakeProgress(d)) all.push_back(p);
        return !all.empty() && pred(all.back());
      },
      ms);
  return all;
}

// The ids of a playlist's current track list, in order.
inline std::vector<std::string> TrackIds(const zornPlaylistDir& pl) {
  std::vector<std::string> ids;
  const auto tracks = pl.TracksSnapshot();
  for (const auto& t : *tracks) ids.push_back(t->Id.str());
  return ids;
}

// True once a track list was fetched for the playlist.
inline bool Synced(zornPlaylistDir& pl) {
  MutexLock lock(pl.mu);
  return pl.LastSync.has_value();
}

}  // namespace zorn::testing
