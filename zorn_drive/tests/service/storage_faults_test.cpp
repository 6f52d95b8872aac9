// Storage faults met by the real zorn_drive: a full disk during downloads and saves, a
// storage folder that turns read-only, cache files cut or deleted behind the service while
// they are read through the drive, a busy mount point and a stale one. In each case what
// was saved before survives, the service says what happened where it can, and the drive
// keeps answering.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "drive_process.h"
#include "emulator_fixture.h"
#include "scoped_mount.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Emulator;
using testing::FolderNames;
using testing::ReadFile;
using testing::ScopedMount;
using testing::TempDir;
using testing::WaitUntil;

// The storage folder of `p` on a tmpfs of `kib` KiB.
std::unique_ptr<ScopedMount> SmallDisk(DriveProcess& p, int kib) {
  return testing::SmallTmpfs(p.storageDir(), kib);
}

// The storage folder of `p` turned read-only in place (a read-only bind mount over it).
std::unique_ptr<ScopedMount> ReadOnly(DriveProcess& p, std::string* error) {
  auto bind = std::make_unique<ScopedMount>(p.storageDir(), p.storageDir(), nullptr, MS_BIND, "");
  if (!bind->ok()) {
    *error = bind->error;
    return nullptr;
  }
  if (::mount(nullptr, p.storageDir().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
              nullptr) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  return bind;
}

void PointAtEmulator(DriveProcess& p, const Emulator& emu) {
  emu.PointDriveAt(p.env);
  // The small disks made here have no room for the reserve a real disk keeps free.
  p.env["ZORN_DRIVE_TEST_TIMING"] = "reportPeriod=200,saveDelay=50,progressTick=100,diskReserve=0";
}

// Keeps playlist 1003 (ten tracks) and waits until all are in the cache.
bool SyncTenTracks(DriveProcess& p, const std::string& count = "10") {
  p.Write("{\"download\":\"1003\",\"count\":" + count + "}\n");
  for (auto until = std::chrono::steady_clock::now() + 90s;
       std::chrono::steady_clock::now() < until;) {
    auto line = p.ReadLine(1s);
    if (!line) continue;
    auto doc = json::Json::parse(*line, nullptr, false);
    if (doc.is_object() && doc.value("playlist", "") == "1003" && doc.value("count", 0) == 10 &&
        doc.value("done", 0) == 10)
      return true;
  }
  return false;
}

std::string TrackFolder(const DriveProcess& p) {
  for (const auto& name : FolderNames(p.mountPoint()))
    if (name.rfind("03. ", 0) == 0) return p.mountPoint() + "/" + name;
  return "";
}

// The tracks the drive lists, by display name, with the bytes a program reads from them.
std::map<std::string, std::string> ReadAllThroughTheDrive(const DriveProcess& p) {
  std::map<std::string, std::string> tracks;
  const std::string folder = TrackFolder(p);
  if (folder.empty()) return tracks;
  for (const auto& name : FolderNames(folder))
    if (!name.ends_with(".m3u8")) tracks[name] = ReadFile(folder + "/" + name);  // no track
  return tracks;
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The cache file of the track shown as `displayName`, as the state file names it; empty
// while the file is not there or names no such track.
std::string CacheFileNamedInState(const DriveProcess& p, const std::string& displayName) {
  auto doc = json::Json::parse(ReadFile(p.storageDir() + "/playlists.json"), nullptr, false);
  if (!doc.is_object()) return "";
  for (const auto& pl : doc["Playlists"]["playlists"])
    for (const auto& t : pl["Tracks"])
      if (t.value("Filename", "") == displayName) return p.storageDir() + "/" + t.value("id", "");
  return "";
}

// The same, once the state file names the track: the service writes the names at its first
// save after the run began, which a quick sync of short tracks may end before.
std::string CacheFileOf(const DriveProcess& p, const std::string& displayName) {
  std::string path;
  WaitUntil([&] { return !(path = CacheFileNamedInState(p, displayName)).empty(); }, 30000);
  return path;
}

// What the user chose and the service listed, as a state file holds it: playlist id to
// Download, Count and the ids of its tracks.
std::map<std::string, std::string> Choices(const std::string& state) {
  std::map<std::string, std::string> out;
  auto doc = json::Json::parse(state, nullptr, false);
  if (!doc.is_object()) return out;
  for (const auto& pl : doc["Playlists"]["playlists"]) {
    std::string value = pl.value("Download", false) ? "kept " : "not kept ";
    value += std::to_string(pl.value("Count", 0));
    for (const auto& t : pl["Tracks"]) value += " " + t.value("id", "");
    out[pl.value("id", "")] = value;
  }
  return out;
}

// Fills the disk of `dir` up to all but `spareKiB` with a file the clean-up leaves alone.
void Fill(const std::string& dir, int spareKiB) {
  int fd = ::open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
  }
  ::close(fd);
  if (spareKiB > 0) {
    struct stat st;
    ::stat((dir + "/.filler").c_str(), &st);
    ASSERT_EQ(::truncate((dir + "/.filler").c_str(), st.st_size - spareKiB * 1024), 0);
  }
}

TEST(StorageFaultsTest, FullDiskDuringDownloadsAndSavesLosesNothingSaved) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 2}});
  DriveProcess p;
  PointAtEmulator(p, emu);
  auto disk = SmallDisk(p, 8192);
  if (!disk->ok()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk->error;
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  ASSERT_TRUE(SyncTenTracks(p));
  const auto before = ReadAllThroughTheDrive(p);
  ASSERT_EQ(before.size(), 10u);
  ASSERT_TRUE(WaitUntil([&] { return p.Log().find("saving") != std::string::npos; }));
  std::this_thread::sleep_for(300ms);  // a save after the last download
  const std::string savedState = ReadFile(p.storageDir() + "/playlists.json");

  // A track lost behind the service, and a disk with 64 KiB to spare, less than the track's
  // listed size: the run does not start its download, and says why.
  const auto victim = before.begin()->first;
  const std::string victimCache = CacheFileOf(p, victim);
  ASSERT_FALSE(victimCache.empty());
  ::unlink(victimCache.c_str());
  ASSERT_NO_FATAL_FAILURE(Fill(p.storageDir(), 64));
  p.Write("{\"download\":\"1003\",\"count\":10}\n");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return p.Log().find("not enough disk space for 1 tracks of 1003") != std::string::npos;
      },
      30000))
      << p.Log();
  EXPECT_EQ(SizeOf(victimCache), -1) << "no download began, so no file";

  // Now full to the last block: saves fail and keep the last file that was written.
  ASSERT_NO_FATAL_FAILURE(Fill(p.storageDir(), 0));
  std::this_thread::sleep_for(300ms);  // a save that began before may still land
  const std::string atFull = ReadFile(p.storageDir() + "/playlists.json");
  // The drive keeps answering: every other track lists and reads whole. The reads are
  // listening, a change of the state, so the next periodic save must write, and fails.
  auto served = ReadAllThroughTheDrive(p);
  EXPECT_EQ(served.size(), 10u);
  for (const auto& [name, bytes] : before) {
    if (name != victim) {
      EXPECT_EQ(served[name], bytes) << name;
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return p.Log().find("save err: ") != std::string::npos; }, 30000))
      << p.Log();
  const std::string during = ReadFile(p.storageDir() + "/playlists.json");
  ASSERT_TRUE(json::Json::accept(during)) << during;
  EXPECT_EQ(during, atFull);
  EXPECT_EQ(Choices(during), Choices(savedState));

  // With room again the service goes on: logs, saves and the lost track come back.
  ::unlink((p.storageDir() + "/.filler").c_str());
  p.Write("{\"download\":\"1003\",\"count\":10}\n");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(victimCache) == before.at(victim); }, 30000))
      << p.Log();
  EXPECT_NE(p.Log().find("save err: "), std::string::npos) << p.Log();
  int unfinished = 0;
  for (const auto& e : std::filesystem::directory_iterator(p.storageDir()))
    unfinished += e.path().filename().string().rfind(".playlists.json.", 0) == 0;
  EXPECT_EQ(unfinished, 0);
  EXPECT_EQ(ReadAllThroughTheDrive(p), before);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
}

TEST(StorageFaultsTest, ReadOnlyStorageFolderKeepsTheStateAndTheDriveServing) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 1}});
  DriveProcess p;
  PointAtEmulator(p, emu);
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  ASSERT_TRUE(SyncTenTracks(p));
  const auto before = ReadAllThroughTheDrive(p);
  ASSERT_EQ(before.size(), 10u);
  // Saved after the sync: the state file names every track.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& [name, bytes] : before)
          if (CacheFileNamedInState(p, name).empty()) return false;
        return true;
      },
      30000))
      << p.Log();

  const auto victim = before.begin()->first;
  const std::string victimCache = CacheFileOf(p, victim);
  ASSERT_EQ(::unlink(victimCache.c_str()), 0);
  std::string error;
  auto readOnly = ReadOnly(p, &error);
  if (!readOnly) GTEST_SKIP() << "cannot make the storage folder read-only here: " << error;
  // No save lands in a read-only folder: the file holds from now on what it holds now.
  const std::string savedState = ReadFile(p.storageDir() + "/playlists.json");
  ASSERT_TRUE(json::Json::accept(savedState)) << savedState;
  // A lost track cannot come back and saves cannot land, but nothing breaks.
  p.Write("{\"download\":\"1003\",\"count\":20}\n");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ReadFile(p.storageDir() + "/playlists.json"), savedState);
  auto served = ReadAllThroughTheDrive(p);
  for (const auto& [name, bytes] : before) {
    if (name != victim) {
      EXPECT_EQ(served[name], bytes) << name;
    }
  }

  // Writable again: the choice made meanwhile is saved and the track is fetched again.
  readOnly.reset();
  p.Write("{\"download\":\"1003\",\"count\":20}\n");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(victimCache) == before.at(victim); }, 30000))
      << p.Log();
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto doc = json::Json::parse(ReadFile(p.storageDir() + "/playlists.json"), nullptr, false);
        if (!doc.is_object()) return false;
        for (const auto& pl : doc["Playlists"]["playlists"])
          if (pl.value("id", "") == "1003") return pl.value("Count", 0) == 20;
        return false;
      },
      10000));
  EXPECT_NE(p.Log().find("save err: "), std::string::npos);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);

  // A start in a read-only folder cannot open its log: it says so and ends; nothing is lost.
  readOnly = ReadOnly(p, &error);
  ASSERT_TRUE(readOnly) << error;
  const std::string kept = ReadFile(p.storageDir() + "/playlists.json");
  DriveProcess again;
  PointAtEmulator(again, emu);
  again.env["HOME"] = p.env["HOME"];
  again.env["XDG_CACHE_HOME"] = p.env["XDG_CACHE_HOME"];
  again.env["ZORN_DRIVE_MOUNT"] = again.mountPoint();
  again.Start({"-token", emu.demoToken});
  EXPECT_EQ(again.Wait(20s), 1);
  EXPECT_NE(again.Stderr().find("Read-only file system"), std::string::npos) << again.Stderr();
  EXPECT_EQ(ReadFile(p.storageDir() + "/playlists.json"), kept);
}

TEST(StorageFaultsTest, CacheFileCutOrDeletedWhileReadIsServedSafelyAndRepaired) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 2}});
  DriveProcess p;
  PointAtEmulator(p, emu);
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  ASSERT_TRUE(SyncTenTracks(p));
  const auto before = ReadAllThroughTheDrive(p);
  ASSERT_GE(before.size(), 2u);
  const std::string folder = TrackFolder(p);
  auto it = before.begin();
  const std::string cutName = it->first, cutBytes = it->second;
  ++it;
  const std::string goneName = it->first, goneBytes = it->second;
  ASSERT_GT(cutBytes.size(), 20000u);

  int cutFd = ::open((folder + "/" + cutName).c_str(), O_RDONLY);
  int goneFd = ::open((folder + "/" + goneName).c_str(), O_RDONLY);
  ASSERT_GE(cutFd, 0);
  ASSERT_GE(goneFd, 0);
  std::vector<char> buf(8192);
  ASSERT_EQ(::pread(cutFd, buf.data(), buf.size(), 0), 8192);
  ASSERT_EQ(::pread(goneFd, buf.data(), buf.size(), 0), 8192);

  // Behind the service: one cache file cut to 1000 bytes, the other deleted.
  ASSERT_EQ(::truncate(CacheFileOf(p, cutName).c_str(), 1000), 0);
  const std::string goneCache = CacheFileOf(p, goneName);
  ASSERT_EQ(::unlink(goneCache.c_str()), 0);
  // The cut file ends where it now ends; the deleted one still reads from the open file.
  EXPECT_EQ(::pread(cutFd, buf.data(), buf.size(), 16384), 0);
  EXPECT_EQ(::pread(cutFd, buf.data(), 500, 500), 500);
  EXPECT_EQ(std::string(buf.data(), 500), cutBytes.substr(500, 500));
  EXPECT_EQ(::pread(goneFd, buf.data(), buf.size(), 8192), 8192);
  EXPECT_EQ(std::string(buf.data(), 8192), goneBytes.substr(8192, 8192));
  // The drive keeps answering: the listing still shows the whole size (it takes nothing
  // from the cache file), the other tracks read whole.
  EXPECT_EQ(SizeOf(folder + "/" + cutName), static_cast<int64_t>(cutBytes.size()));
  auto during = ReadAllThroughTheDrive(p);
  EXPECT_EQ(during.size(), before.size());
  for (const auto& [name, bytes] : before) {
    if (name != cutName && name != goneName) {
      EXPECT_EQ(during[name], bytes) << name;
    }
  }

  // The next sync sees both as incomplete and fetches them again, whole.
  p.Write("{\"download\":\"1003\",\"count\":10}\n");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadFile(CacheFileOf(p, cutName)) == cutBytes && ReadFile(goneCache) == goneBytes;
      },
      30000))
      << p.Log();
  EXPECT_EQ(SizeOf(folder + "/" + cutName), static_cast<int64_t>(cutBytes.size()));
  std::string again(cutBytes.size(), '\0');
  EXPECT_EQ(::pread(cutFd, again.data(), again.size(), 0), static_cast<ssize_t>(cutBytes.size()));
  EXPECT_EQ(again, cutBytes);
  ::close(cutFd);
  ::close(goneFd);
  EXPECT_EQ(ReadAllThroughTheDrive(p), before);
  p.CloseStdin();
  EXPECT_EQ(p.Wait(20s), 1);
}

TEST(StorageFaultsTest, BusyMountPointIsRefusedAndTheFirstDriveKeepsServing) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 1}});
  DriveProcess first;
  PointAtEmulator(first, emu);
  first.Start({"-token", emu.demoToken});
  ASSERT_TRUE(first.WaitForMount(30s)) << first.Log();
  ASSERT_TRUE(SyncTenTracks(first));
  const auto before = ReadAllThroughTheDrive(first);

  DriveProcess second;
  PointAtEmulator(second, emu);
  second.env["ZORN_DRIVE_MOUNT"] = first.mountPoint();
  second.Start({"-token", emu.demoToken});
  auto notice = second.ReadLine(30s);
  ASSERT_TRUE(notice.has_value()) << second.Log();
  EXPECT_EQ(*notice, "{\"message\":\"Could not mount drive, please check availability of disk " +
                         first.mountPoint() + "\",\"action\":\"close\"}");
  EXPECT_EQ(second.Wait(20s), 1);
  EXPECT_NE(second.Log().find("Mount failed:"), std::string::npos);
  EXPECT_NE(second.Log().find("busy"), std::string::npos) << second.Log();
  EXPECT_EQ(ReadAllThroughTheDrive(first), before);

  // A program that still holds a track open does not keep the first drive from ending.
  int held = ::open((TrackFolder(first) + "/" + before.begin()->first).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  first.CloseStdin();
  EXPECT_EQ(first.Wait(20s), 1);
  EXPECT_FALSE(first.IsMounted());
  ::close(held);
}

TEST(StorageFaultsTest, StaleMountOfAKilledDriveIsClearedAndTheSavedStateServed) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 1}});
  DriveProcess p;
  PointAtEmulator(p, emu);
  p.Start({"-token", emu.demoToken});
  ASSERT_TRUE(p.WaitForMount(30s)) << p.Log();
  ASSERT_TRUE(SyncTenTracks(p));
  const auto before = ReadAllThroughTheDrive(p);
  std::this_thread::sleep_for(300ms);
  ::kill(p.pid(), SIGKILL);
  EXPECT_EQ(p.Wait(10s), 128 + SIGKILL);
  struct stat st;
  ASSERT_NE(::stat(p.mountPoint().c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN) << "the killed drive should leave a stale mount";

  // The next start in the same home, with the service unreachable: offline mode from the
  // saved state, on a mount point freed of the stale mount.
  DriveProcess next;
  next.env["HOME"] = p.env["HOME"];
  next.env["XDG_CACHE_HOME"] = p.env["XDG_CACHE_HOME"];
  next.env["ZORN_DRIVE_MOUNT"] = p.mountPoint();
  next.Start({"-token", emu.demoToken});
  ASSERT_TRUE(
      WaitUntil([&] { return ::stat(p.mountPoint().c_str(), &st) == 0 && p.IsMounted(); }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return ReadAllThroughTheDrive(p) == before; }, 10000));
  EXPECT_NE(ReadFile(p.storageDir() + "/drive.log").find("Offline mode"), std::string::npos);
  next.CloseStdin();
  EXPECT_EQ(next.Wait(20s), 1);
}

}  // namespace
}  // namespace zorn
