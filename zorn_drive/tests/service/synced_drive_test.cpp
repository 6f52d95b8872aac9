// The real zorn_drive against the emulator on a real mount: a playlist picked by the front
// end arrives in the cache, shows on the drive, reads byte for byte, and what a program
// reads through the drive reaches the service as listening.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "drive_process.h"
#include "emulator_fixture.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Emulator;
using testing::ReadFile;

TEST(SyncedDriveTest, PickedPlaylistIsReadableAndItsListeningIsReported) {
  Emulator emu;
  DriveProcess p;
  emu.PointDriveAt(p.env);
  // Test-only periods: a report cycle every half second, a listen after one second.
  p.env["ZORN_DRIVE_TEST_TIMING"] =
      "reportPeriod=500,reportDeadline=5000,saveDelay=100,listenSpan=1000";
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();

  p.Write("{\"download\":\"1003\",\"count\":10}\n");
  // Progress lines until every track is done.
  bool synced = false;
  for (auto until = std::chrono::steady_clock::now() + 120s;
       !synced && std::chrono::steady_clock::now() < until;) {
    auto line = p.ReadLine(5s);
    if (!line) continue;
    auto doc = json::Json::parse(*line, nullptr, false);
    if (doc.is_object() && doc.value("playlist", "") == "1003" && doc.value("count", 0) == 10 &&
        doc.value("done", 0) == 10)
      synced = true;
  }
  ASSERT_TRUE(synced) << p.Log();

  // The playlist's folder carries its catalogue position and its name unchanged.
  const std::string folder = p.mountPoint() + "/03. Café Crème — Déjà Vu";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Beside the tracks, the folder's playlist file.
  std::erase(names, "03. Café Crème — Déjà Vu.m3u8");
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 10u) << p.Log();
  EXPECT_EQ(names[0].rfind("000. ", 0), 0u) << names[0];

  // Each file reads exactly as the cache holds what the media host sent.
  const std::string saved = ReadFile(p.storageDir() + "/playlists.json");
  for (const auto& entry : std::filesystem::directory_iterator(p.storageDir())) {
    const std::string id = entry.path().filename().string();
    if (id.find('.') != std::string::npos || id == "drive.log") continue;
    EXPECT_NE(saved.find("\"" + id + "\""), std::string::npos) << id;
  }
  const std::string first = folder + "/" + names[0];
  const std::string bytes = ReadFile(first);
  ASSERT_FALSE(bytes.empty());
  struct stat st;
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), bytes.size());
  bool matched = false;
  for (const auto& entry : std::filesystem::directory_iterator(p.storageDir()))
    if (entry.is_regular_file() && ReadFile(entry.path().string()) == bytes) matched = true;
  EXPECT_TRUE(matched) << "no cache file holds the bytes read through the drive";

  // A listen as a player makes it: a little at first, the rest after more than the
  // listening span (reading it all at once would count as skimming and start over).
  {
    std::this_thread::sleep_for(1200ms);  // let a cycle pass over the reads made above
    int fd = ::open(first.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> buf(4096);
    ASSERT_GT(::pread(fd, buf.data(), buf.size(), 0), 0);
    std::this_thread::sleep_for(1300ms);
    buf.resize(bytes.size());
    ASSERT_GT(::pread(fd, buf.data(), buf.size(), 4096), 0);
    ::close(fd);
  }
  json::Json reports;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
    reports = emu.Get("/_control/reports");
    if (reports.is_array() && !reports.empty()) break;
  }
  ASSERT_TRUE(reports.is_array() && !reports.empty()) << p.Log();
  EXPECT_EQ(reports[0].value("playlist", ""), "zorn_drive_win");
  EXPECT_TRUE(reports[0].value("known_track", false)) << reports.dump();
  EXPECT_TRUE(p.WaitForLog("sent ok", 10s));
  EXPECT_EQ(p.Log().find(emu.demoToken), std::string::npos);

  // Picking 0 takes the folder off the drive's listing and deletes the cached tracks.
  auto rootNames = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(p.mountPoint()))
      out.push_back(e.path().filename().string());
    return out;
  };
  auto cachedTracks = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(p.storageDir())) {
      const std::string name = e.path().filename().string();
      if (name.find('.') == std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_EQ(cachedTracks(), 10);
  p.Write("{\"download\":\"1003\",\"count\":0}\n");
  for (auto until = std::chrono::steady_clock::now() + 10s;
       (cachedTracks() > 0 || !rootNames().empty()) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rootNames().empty());
  EXPECT_EQ(cachedTracks(), 0);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
  EXPECT_FALSE(p.IsMounted());
}

// A track opens whole the moment it is listed: the last track of a playlist picked a moment
// ago, read at once through the drive while the run is still on its first tracks, shows the
// size it ends with and reads byte for byte what the media host sends.
TEST(SyncedDriveTest, TheLastTrackOfAFreshPickReadsWholeAtOnce) {
  Emulator emu;
  // Every transfer crawls, so the run is far from the last track when it is read.
  emu.AddRule({{"path", "/download/*"}, {"bytes_per_second", 1000000}});
  DriveProcess p;
  emu.PointDriveAt(p.env);
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  p.Write("{\"download\":\"1003\",\"count\":10}\n");

  const std::string folder = p.mountPoint() + "/03. Café Crème — Déjà Vu";
  // The tracks, without the folder's playlist file.
  auto trackNames = [&] {
    std::vector<std::string> out;
    for (auto& name : testing::FolderNames(folder))
      if (!name.ends_with(".m3u8")) out.push_back(std::move(name));
    return out;
  };
  std::vector<std::string> names;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       names.size() < 10 && std::chrono::steady_clock::now() < until;) {
    names = trackNames();
    if (names.size() < 10) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(names.size(), 10u) << p.Log();
  std::sort(names.begin(), names.end());
  const std::string last = folder + "/" + names.back();
  struct stat st;
  ASSERT_EQ(::stat(last.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);  // the listed size, before anything of it was fetched
  const std::string bytes = ReadFile(last);
  EXPECT_NE(p.Log().find("read asks for: "), std::string::npos) << p.Log();
  // The host announced the track's length as its transfer began (the demo's listed sizes
  // are round figures): from then on the drive shows that one, at once.
  ASSERT_EQ(::stat(last.c_str(), &st), 0);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(st.st_size));

  // What the read answered is what the cache holds once the track is in.
  bool matched = false;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !matched && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    for (const auto& entry : std::filesystem::directory_iterator(p.storageDir()))
      if (entry.is_regular_file() && entry.file_size() == bytes.size() &&
          ReadFile(entry.path().string()) == bytes)
        matched = true;
  }
  EXPECT_TRUE(matched) << "no cache file holds the bytes read through the drive";
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
}

}  // namespace
}  // namespace zorn
