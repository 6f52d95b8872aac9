// Paths that keep their content, with the real zorn_drive on a real mount against the
// emulator: a kept playlist stays kept when the service lists its playlists in another
// order, an old path never opens another track, stable names survive reorders and restarts,
// and every folder holds a playlist file that lists its tracks by their paths.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "drive_process.h"
#include "emulator_fixture.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Emulator;
using testing::FolderNames;
using testing::ReadFile;
using testing::WaitUntil;

constexpr const char* kPlaylist = "1003";
constexpr const char* kName = "Café Crème — Déjà Vu";

// Test-only periods: a save a moment after every short report cycle.
void Prepare(DriveProcess& p, Emulator& emu) {
  emu.PointDriveAt(p.env);
  p.env["ZORN_DRIVE_TEST_TIMING"] = "reportPeriod=300,reportDeadline=5000,saveDelay=100";
}

// A start of the drive on the storage of `first` (its home), mounted at its own folder.
void ShareStorage(DriveProcess& next, DriveProcess& first) {
  next.env["HOME"] = first.env["HOME"];
  next.env["XDG_CACHE_HOME"] = first.env["XDG_CACHE_HOME"];
  next.env["ZORN_DRIVE_MOUNT"] = next.mountPoint();
}

// Waits until the drive's progress lines say the playlist's `count` tracks are synced.
bool WaitSynced(DriveProcess& p, int count) {
  for (auto until = std::chrono::steady_clock::now() + 120s;
       std::chrono::steady_clock::now() < until;) {
    auto line = p.ReadLine(1s);
    if (!line) continue;
    auto doc = json::Json::parse(*line, nullptr, false);
    if (doc.is_object() && doc.value("playlist", "") == kPlaylist &&
        doc.value("count", 0) == count && doc.value("done", 0) == count)
      return true;
  }
  return false;
}

// Waits until the state file has the playlist kept with `count`.
bool WaitSaved(DriveProcess& p, const std::string& storage, int count) {
  return WaitUntil(
      [&] {
        auto doc = json::Json::parse(ReadFile(storage + "/playlists.json"), nullptr, false);
        if (!doc.is_object()) return false;
        for (const auto& pl : doc["Playlists"]["playlists"])
          if (pl.value("id", "") == kPlaylist)
            return pl.value("Download", false) && pl.value("Count", 0) == count;
        return false;
      },
      20000);
}

bool Missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::set<std::string> CachedIds(const std::string& storage) {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(storage)) {
    const std::string name = e.path().filename().string();
    if (name.find('.') == std::string::npos) ids.insert(name);
  }
  return ids;
}

// The track names of the playlist file, path lines and title lines apart; checks the form.
struct PlaylistFile {
  std::vector<std::string> titles;
  std::vector<std::string> paths;
};

PlaylistFile ReadPlaylistFile(const std::string& path) {
  PlaylistFile out;
  const std::string text = ReadFile(path);
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(static_cast<size_t>(st.st_size), text.size()) << "listed size";
  EXPECT_EQ(text.rfind("#EXTM3U\n", 0), 0u) << "no byte order mark, the header first";
  size_t at = 8;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    if (line.rfind("#EXTINF:-1,", 0) == 0)
      out.titles.push_back(line.substr(11));
    else
      out.paths.push_back(line);
    at = end + 1;
  }
  EXPECT_EQ(at, text.size()) << "every line ends with a line feed";
  EXPECT_EQ(out.titles.size(), out.paths.size());
  return out;
}

// Sends the playlist's track list in another order on the service (the first track moved
// to the end, or the whole list the other way round) and has the drive fetch it.
void ReorderOnService(Emulator& emu, DriveProcess& p, bool reversed) {
  auto data = emu.Get("/_control/data");
  std::vector<std::string> ids;
  for (const auto& pl : data["playlists"])
    if (pl.value("id", "") == kPlaylist) ids = pl["tracks"].get<std::vector<std::string>>();
  ASSERT_EQ(ids.size(), 10u) << data.dump();
  if (reversed)
    std::reverse(ids.begin(), ids.end());
  else
    std::rotate(ids.begin(), ids.begin() + 1, ids.end());
  emu.Post(std::string("/_control/playlists/") + kPlaylist, {{"tracks", ids}});
  p.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
}

// The kernel may remember a name for a moment: a path is gone once a look-up says so.
bool BecomesMissing(const std::string& path) {
  return WaitUntil([&] { return Missing(path); }, 5000);
}

TEST(PathsTest, KeptPlaylistFollowsItsIdAndOldPathsNeverOpenAnotherTrack) {
  Emulator emu;
  DriveProcess p;
  Prepare(p, emu);
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  p.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
  ASSERT_TRUE(WaitSynced(p, 10)) << p.Log();
  const std::string folder = p.mountPoint() + "/03. " + kName;
  ASSERT_EQ(FolderNames(p.mountPoint()), std::vector<std::string>{"03. " + std::string(kName)});

  // The playlist file lists the tracks in the service's order, by their paths here.
  PlaylistFile listed = ReadPlaylistFile(folder + "/03. " + kName + ".m3u8");
  ASSERT_EQ(listed.paths.size(), 10u);
  for (size_t i = 0; i < listed.paths.size(); ++i) {
    const std::string name = listed.paths[i].substr(folder.size() + 1);
    EXPECT_EQ(listed.paths[i].substr(0, folder.size() + 1), folder + "/");
    EXPECT_EQ(name.substr(0, 5), fmt::format("{:03d}. ", i));
    EXPECT_FALSE(Missing(listed.paths[i])) << listed.paths[i];
  }

  // The service sends the tracks in another order: an old name is not found, and the
  // track's audio is under its new name.
  ReorderOnService(emu, p, /*reversed=*/false);
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadPlaylistFile(folder + "/03. " + kName + ".m3u8").paths != listed.paths; },
      30000))
      << p.Log();
  ASSERT_TRUE(WaitSynced(p, 10)) << p.Log();
  const PlaylistFile moved = ReadPlaylistFile(folder + "/03. " + kName + ".m3u8");
  size_t gone = 0;
  for (size_t i = 0; i < listed.paths.size(); ++i) {
    const std::string title = listed.titles[i];
    auto now = std::find(moved.titles.begin(), moved.titles.end(), title);
    ASSERT_NE(now, moved.titles.end()) << title;
    const std::string& newPath = moved.paths[static_cast<size_t>(now - moved.titles.begin())];
    if (newPath == listed.paths[i]) continue;
    ++gone;
    EXPECT_TRUE(BecomesMissing(listed.paths[i])) << listed.paths[i];
  }
  EXPECT_GT(gone, 0u) << "the reorder moved no track";
  ASSERT_TRUE(WaitSaved(p, p.storageDir(), 10)) << p.Log();
  const std::set<std::string> cached = CachedIds(p.storageDir());
  ASSERT_EQ(cached.size(), 10u);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);

  // A new liked playlist at the top of the service's list moves every other one down.
  std::vector<std::string> liked;
  const json::Json data = emu.Get("/_control/data");
  for (const auto& pl : data["playlists"])
    if (pl.value("id", "") == "1001")
      liked = {pl["tracks"][0].get<std::string>(), pl["tracks"][1].get<std::string>()};
  ASSERT_EQ(liked.size(), 2u);
  emu.Post("/_control/playlists/7777", {{"name", "New this week"}, {"tracks", liked}});
  emu.Post("/_control/users/" + emu.demoLogin, {{"playlists",
                                                 {{{"id", "7777"}, {"category", "liked"}},
                                                  {{"id", "0"}, {"category", "liked"}},
                                                  {{"id", "1001"}, {"category", "own"}},
                                                  {{"id", "1002"}, {"category", "own"}},
                                                  {{"id", "1003"}, {"category", "liked"}},
                                                  {{"id", "1004"}, {"category", "liked"}}}}});
  const size_t mediaBefore = emu.Requests().size();
  DriveProcess again;
  Prepare(again, emu);
  ShareStorage(again, p);
  again.Start({"-token", emu.demoToken});
  ASSERT_TRUE(again.WaitForMount(30s)) << again.Log();
  ASSERT_TRUE(WaitSynced(again, 10)) << again.Log();
  // The pick stays with its playlist, now at position 4; nothing else is kept, nothing of
  // the cache was deleted or fetched again.
  const std::string newFolder = again.mountPoint() + "/04. " + kName;
  EXPECT_EQ(FolderNames(again.mountPoint()), std::vector<std::string>{"04. " + std::string(kName)});
  EXPECT_TRUE(BecomesMissing(again.mountPoint() + "/03. " + kName));
  EXPECT_EQ(CachedIds(p.storageDir()), cached);
  EXPECT_EQ(again.Log().find("removed: "), std::string::npos) << again.Log();
  for (size_t i = mediaBefore; i < emu.Requests().size(); ++i) {
    const auto request = emu.Requests()[i];
    EXPECT_EQ(request.value("path", "").rfind("/download/", 0), std::string::npos)
        << request.dump();
    EXPECT_EQ(request.value("query", "").find("id=7777"), std::string::npos) << request.dump();
  }

  // Stable names: the folder by the playlist's name, the tracks without their numbers; a
  // reorder leaves every name on its audio.
  again.Write("{\"names\":\"stable\"}\n");
  const std::string stableFolder = again.mountPoint() + "/" + kName;
  ASSERT_TRUE(WaitUntil([&] { return !Missing(stableFolder); }, 10000)) << again.Log();
  EXPECT_TRUE(BecomesMissing(newFolder));
  const PlaylistFile stable = ReadPlaylistFile(stableFolder + "/" + kName + ".m3u8");
  ASSERT_EQ(stable.paths.size(), 10u);
  std::map<std::string, std::string> audio;  // by path
  for (const auto& path : stable.paths) {
    EXPECT_EQ(path.substr(0, stableFolder.size() + 1), stableFolder + "/");
    EXPECT_NE(path.substr(stableFolder.size() + 4, 2), ". ") << "no number: " << path;
    audio[path] = ReadFile(path);
    EXPECT_FALSE(audio[path].empty()) << path;
  }
  ReorderOnService(emu, again, /*reversed=*/true);
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadPlaylistFile(stableFolder + "/" + kName + ".m3u8").paths != stable.paths; },
      30000))
      << again.Log();
  ASSERT_TRUE(WaitSynced(again, 10)) << again.Log();
  for (const auto& [path, bytes] : audio) EXPECT_EQ(ReadFile(path), bytes) << path;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadFile(p.storageDir() + "/playlists.json").find("\"names\": \"stable\"") !=
               std::string::npos;
      },
      20000));
  again.CloseStdin();
  EXPECT_EQ(again.Wait(20s), 1);

  // Across a restart the names stay, on the same audio.
  DriveProcess third;
  Prepare(third, emu);
  ShareStorage(third, p);
  third.Start({"-token", emu.demoToken});
  ASSERT_TRUE(third.WaitForMount(30s)) << third.Log();
  const std::string thirdFolder = third.mountPoint() + "/" + kName;
  ASSERT_TRUE(WaitUntil([&] { return !Missing(thirdFolder); }, 30000)) << third.Log();
  for (const auto& [path, bytes] : audio) {
    const std::string here = thirdFolder + path.substr(stableFolder.size());
    EXPECT_EQ(ReadFile(here), bytes) << here;
  }
  third.CloseStdin();
  EXPECT_EQ(third.Wait(20s), 1);
}

TEST(PathsTest, ReadingThePlaylistFileIsNotListening) {
  Emulator emu;
  DriveProcess p;
  Prepare(p, emu);
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  p.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
  ASSERT_TRUE(WaitSynced(p, 10)) << p.Log();
  const std::string file = p.mountPoint() + "/03. " + kName + "/03. " + kName + ".m3u8";
  PlaylistFile listed;
  for (int i = 0; i < 5; ++i) listed = ReadPlaylistFile(file);
  ASSERT_EQ(listed.paths.size(), 10u);
  // Then a little of one track: play events are taken in order, so once that read is in
  // the saved listening table, any event of the playlist file would be there too.
  {
    int fd = ::open(listed.paths[0].c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[1024];
    ASSERT_GT(::pread(fd, buf, sizeof buf, 0), 0);
    ::close(fd);
  }
  json::Json played;
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto doc = json::Json::parse(ReadFile(p.storageDir() + "/playlists.json"), nullptr, false);
        if (!doc.is_object() || !doc["played"].is_object() || doc["played"].empty()) return false;
        played = doc["played"];
        return true;
      },
      20000))
      << p.Log();
  ASSERT_EQ(played.size(), 1u) << played.dump();
  EXPECT_EQ(played.begin().value().value("readed", 0), 1024) << played.dump();
  EXPECT_TRUE(CachedIds(p.storageDir()).contains(played.begin().key()));
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
}

}  // namespace
}  // namespace zorn
