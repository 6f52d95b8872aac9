// Crash safety: the real zorn_drive killed with SIGKILL at random moments while it saves
// its state and downloads tracks. Whatever the moment, the state file is one the service
// wrote whole, and a cache file cut short by the kill is never taken for a complete one.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "base/unique_fd.h"
#include "drive_process.h"
#include "emulator_fixture.h"
#include "sync/cache_pieces.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::DriveProcess;
using testing::Emulator;
using testing::FolderNames;
using testing::ReadFile;
using testing::RunToEnd;
using testing::TempDir;
using testing::WaitUntil;

constexpr const char* kPlaylist = "1003";  // ten demo tracks of mixed formats
constexpr size_t kTracks = 10;

using testing::FileSize;

// The cache files of a storage folder by track id (names without a dot, except the log).
std::map<std::string, std::string> CacheFiles(const std::string& storage) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(storage, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find('.') == std::string::npos) files[name] = ReadFile(e.path().string());
  }
  return files;
}

// The size of every cache file in `storage`, by track id.
std::map<std::string, uintmax_t> CacheSizes(const std::string& storage) {
  std::map<std::string, uintmax_t> sizes;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(storage, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find('.') == std::string::npos) sizes[name] = e.file_size(ec);
  }
  return sizes;
}

// Whether a transfer is on its way: a cache file changed since `before` and holds more
// than nothing and less than the whole track.
bool TransferUnderway(const std::string& storage, const std::map<std::string, uintmax_t>& before,
                      const std::map<std::string, std::string>& reference) {
  for (const auto& [id, size] : CacheSizes(storage)) {
    auto track = reference.find(id);
    auto earlier = before.find(id);
    const bool changed = earlier == before.end() || earlier->second != size;
    if (track != reference.end() && changed && size > 0 && size < track->second.size()) return true;
  }
  return false;
}

// How many track-list fetches the service has logged in this home so far.
size_t CountLoadedLists(const std::string& storage) {
  const std::string log = ReadFile(storage + "/drive.log");
  size_t n = 0;
  for (size_t at = log.find("loaded: "); at != std::string::npos; at = log.find("loaded: ", at + 1))
    ++n;
  return n;
}

bool Mounted(const std::string& path) {
  const std::string needle = " " + path + " ";
  return ReadFile("/proc/self/mountinfo").find(needle) != std::string::npos;
}

int CountUnfinishedSaves(const std::string& storage) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(storage, ec))
    n += e.path().filename().string().rfind(".playlists.json.", 0) == 0;
  return n;
}

// Waits until the drive's own progress lines say the playlist is fully synced.
bool WaitSynced(DriveProcess& p, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    auto line = p.ReadLine(1s);
    if (!line) continue;
    auto doc = json::Json::parse(*line, nullptr, false);
    if (doc.is_object() && doc.value("playlist", "") == kPlaylist &&
        doc.value("count", 0) == static_cast<int>(kTracks) &&
        doc.value("done", 0) == static_cast<int>(kTracks))
      return true;
  }
  return false;
}

// The tracks as a clean run downloads them, by track id.
std::map<std::string, std::string> ReferenceTracks(const Emulator& emu) {
  DriveProcess ref;
  emu.PointDriveAt(ref.env);
  ref.Start({"-token", emu.demoToken});
  EXPECT_TRUE(ref.WaitForMount(30s)) << ref.Log();
  ref.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
  EXPECT_TRUE(WaitSynced(ref, 120s)) << ref.Log();
  auto files = CacheFiles(ref.storageDir());
  ref.CloseStdin();
  ref.Wait(20s);
  return files;
}

// A state file is whole when the service's own decoder and encoder give it back unchanged:
// a cut-off or mixed document cannot survive that round trip.
void ExpectWrittenWhole(const std::string& text, int trial) {
  ASSERT_TRUE(json::Json::accept(text)) << "trial " << trial << ": " << text;
  DriveFixture check;
  testing::WriteFile(check.fs().StatePath(), text);
  ASSERT_TRUE(check.fs().LoadFromDisk().ok());
  EXPECT_EQ(json::Encode(check.root(), json::Style::kIndented), text) << "trial " << trial;
}

bool KeepsThePlaylist(const std::string& text) {
  auto doc = json::Json::parse(text);
  for (const auto& pl : doc["Playlists"]["playlists"])
    if (pl.value("id", "") == kPlaylist) return pl.value("Download", false);
  return false;
}

// One home shared by every run of the service, so each start finds what the killed one
// left: its state file, its cache files and its stale mount.
struct SharedHome {
  TempDir dir;
  std::string storage() const { return dir.path() + "/.cache/ZornDrive"; }
  std::string mount() const { return dir.path() + "/drive"; }
  void Use(DriveProcess& p) const {
    p.env["HOME"] = dir.path();
    p.env["XDG_CACHE_HOME"] = dir.path() + "/.cache";
    p.env["ZORN_DRIVE_MOUNT"] = mount();
  }
  ~SharedHome() { ::umount2(mount().c_str(), MNT_DETACH); }
};

// Lists the playlist's folder and looks at every track while the service runs: each look
// sets the track's size to what its cache file holds, also in the middle of a transfer.
void ListFolders(const std::string& mount, const std::atomic<bool>& stop) {
  while (!stop) {
    for (const auto& folder : FolderNames(mount)) {
      for (const auto& track : FolderNames(mount + "/" + folder)) {
        struct stat st;
        ::stat((mount + "/" + folder + "/" + track).c_str(), &st);
      }
    }
    std::this_thread::sleep_for(5ms);
  }
}

TEST(CrashSafetyTest, KillsDuringSavesAndDownloadsLoseNothingAndLeaveNoShortTrack) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 3}});
  const auto reference = ReferenceTracks(emu);
  ASSERT_EQ(reference.size(), kTracks);
  // Transfers slow enough that a kill often lands in one.
  emu.AddRule({{"path", "/download/*"}, {"bytes_per_second", 2500000}});

  SharedHome home;
  ::mkdir((home.dir.path() + "/.cache").c_str(), 0755);
  const std::string timing = "reportPeriod=20,saveDelay=0,progressTick=100";
  {
    // The first run is told to keep the playlist and runs until that is saved.
    DriveProcess p;
    emu.PointDriveAt(p.env);
    home.Use(p);
    p.env["ZORN_DRIVE_TEST_TIMING"] = timing;
    p.Start({"-token", emu.demoToken});
    ASSERT_TRUE(WaitUntil([&] { return Mounted(home.mount()); }, 30000));
    p.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::string text = ReadFile(home.storage() + "/playlists.json");
          return json::Json::accept(text) && KeepsThePlaylist(text);
        },
        30000));
    ::kill(p.pid(), SIGKILL);
    p.Wait(10s);
  }

  std::mt19937 rng(20261216);
  int trials = 0, killedInTransfer = 0, killedInSave = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (trials < 400 && std::chrono::steady_clock::now() < deadline) {
    ++trials;
    {
      DriveProcess p;
      emu.PointDriveAt(p.env);
      home.Use(p);
      p.env["ZORN_DRIVE_TEST_TIMING"] = timing;
      std::atomic<bool> stop{false};
      const size_t listsBefore = CountLoadedLists(home.storage());
      const auto sizesBefore = CacheSizes(home.storage());
      p.Start({"-token", emu.demoToken});
      std::thread lister(ListFolders, home.mount(), std::cref(stop));
      // Every other trial counts from the first transfer seen under way, so that a slow
      // start (a busy or sanitized build) does not leave only the start-up to hit.
      if (trials % 2 == 0) {
        WaitUntil([&] { return CountLoadedLists(home.storage()) > listsBefore; }, 10000);
        WaitUntil([&] { return TransferUnderway(home.storage(), sizesBefore, reference); }, 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
      }
      ::kill(p.pid(), SIGKILL);
      p.Wait(10s);
      stop = true;
      lister.join();
    }
    const std::string text = ReadFile(home.storage() + "/playlists.json");
    ASSERT_NO_FATAL_FAILURE(ExpectWrittenWhole(text, trials));
    ASSERT_TRUE(KeepsThePlaylist(text)) << "trial " << trials << ": the kept playlist was lost";
    const int unfinished = CountUnfinishedSaves(home.storage());
    killedInSave += unfinished > 0;
    // Each start removes what killed saves left; only the last kill may have left one.
    EXPECT_LE(unfinished, 1) << "trial " << trials;

    auto files = CacheFiles(home.storage());
    bool shortFile = false;
    for (const auto& [id, bytes] : files) {
      ASSERT_TRUE(reference.count(id)) << "unknown cache file " << id;
      if (bytes != reference.at(id)) {
        shortFile = true;
        EXPECT_LT(bytes.size(), reference.at(id).size()) << id;
        EXPECT_EQ(reference.at(id).compare(0, bytes.size(), bytes), 0) << id << ": wrong bytes";
      }
    }
    killedInTransfer += shortFile;
    // With every file whole, two are deleted so that the next run has transfers to make; a
    // short file is left alone, so one taken for complete stays short to the end.
    if (!shortFile) {
      for (int k = 0; k < 2; ++k) {
        auto it = reference.begin();
        std::advance(it, rng() % reference.size());
        ::unlink((home.storage() + "/" + it->first).c_str());
      }
    }
  }
  std::printf("crash trials: %d, killed during a transfer: %d, during a save: %d\n", trials,
              killedInTransfer, killedInSave);
  RecordProperty("trials", trials);
  EXPECT_GT(killedInTransfer, 0);

  // A last, undisturbed run repairs every track, and the drive serves each one whole.
  DriveProcess last;
  emu.PointDriveAt(last.env);
  home.Use(last);
  last.Start({"-token", emu.demoToken});
  if (!WaitUntil([&] { return CacheFiles(home.storage()) == reference; }, 60000)) {
    for (const auto& [id, bytes] : CacheFiles(home.storage()))
      EXPECT_EQ(bytes.size(), reference.at(id).size()) << "cache file " << id << " stays short";
    const std::string log = ReadFile(home.storage() + "/drive.log");
    FAIL() << "the last run did not repair the cache; its log ends:\n"
           << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }
  size_t served = 0;
  for (const auto& folder : FolderNames(home.mount())) {
    for (const auto& track : FolderNames(home.mount() + "/" + folder)) {
      if (track.ends_with(".m3u8")) continue;  // the folder's playlist file, no track
      const std::string path = home.mount() + "/" + folder + "/" + track;
      const std::string bytes = ReadFile(path);
      EXPECT_EQ(static_cast<int64_t>(bytes.size()), FileSize(path));
      bool known = false;
      for (const auto& [id, whole] : reference) known |= whole == bytes;
      EXPECT_TRUE(known) << path << " is not served whole";
      ++served;
    }
  }
  EXPECT_EQ(served, kTracks);
  last.CloseStdin();
  EXPECT_EQ(last.Wait(20s), 1);
}

// The ranged media requests the emulator received, as path and Range.
std::vector<std::pair<std::string, std::string>> RangedRequests(Emulator& emu) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : emu.Requests()) {
    if (r.value("path", "").rfind("/download/", 0) != 0) continue;
    for (const auto& h : r.value("headers", json::Json::array()))
      if (h.is_array() && h[0].get<std::string>() == "Range")
        out.emplace_back(r.value("path", ""), h[1].get<std::string>());
  }
  return out;
}

// A kill in the middle of a resumed transfer, then a restart: the run after the restart
// continues the bytes left or starts the track over, and every track ends exactly as the
// media host serves it; none is ever taken whole with wrong or missing bytes.
TEST(CrashSafetyTest, KillDuringAResumeThenRestartKeepsNoWrongFile) {
  Emulator emu;
  // Tracks long enough that a resume crawls on for a second or more past the break.
  emu.Post("/_control/config", {{"audio_seconds", 8}});
  const auto reference = ReferenceTracks(emu);
  ASSERT_EQ(reference.size(), kTracks);
  // The first two transfers break after 100 kB; everything crawls, so that the kill lands
  // inside a resume.
  emu.AddRule({{"path", "/download/*"}, {"bytes_per_second", 150000}});
  emu.AddRule({{"path", "/download/*"}, {"drop_after_bytes", 100000}, {"times", 2}});

  SharedHome home;
  ::mkdir((home.dir.path() + "/.cache").c_str(), 0755);
  const std::string timing = "reportPeriod=20,saveDelay=0,progressTick=100,retryBase=50";
  std::string resumed;  // the cache file a resume was writing at the kill
  {
    DriveProcess p;
    emu.PointDriveAt(p.env);
    home.Use(p);
    p.env["ZORN_DRIVE_TEST_TIMING"] = timing;
    p.Start({"-token", emu.demoToken});
    ASSERT_TRUE(WaitUntil([&] { return Mounted(home.mount()); }, 30000));
    p.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const auto& [path, range] : RangedRequests(emu)) {
            const std::string id = path.substr(path.rfind('/') + 1);
            const int64_t size = FileSize(home.storage() + "/" + id);
            // Past the break: the resume has appended bytes of its own.
            if (size > 100000 + 8192 && size < static_cast<int64_t>(reference.at(id).size())) {
              resumed = id;
              return true;
            }
          }
          return false;
        },
        60000))
        << p.Log();
    ASSERT_TRUE(KeepsThePlaylist(ReadFile(home.storage() + "/playlists.json")));
    ::kill(p.pid(), SIGKILL);
    p.Wait(10s);
  }
  const std::string left = ReadFile(home.storage() + "/" + resumed);
  ASSERT_LT(left.size(), reference.at(resumed).size());
  EXPECT_EQ(reference.at(resumed).compare(0, left.size(), left), 0)
      << "the bytes left are the host's";
  const size_t rangedBefore = RangedRequests(emu).size();

  DriveProcess again;
  emu.PointDriveAt(again.env);
  home.Use(again);
  again.env["ZORN_DRIVE_TEST_TIMING"] = timing;
  again.Start({"-token", emu.demoToken});
  ASSERT_TRUE(WaitUntil([&] { return CacheFiles(home.storage()) == reference; }, 90000))
      << ReadFile(home.storage() + "/drive.log");
  // The state file kept the announced size, so the run after the restart continued the
  // bytes the killed resume had written.
  const auto ranged = RangedRequests(emu);
  bool continued = false;
  for (size_t i = rangedBefore; i < ranged.size(); ++i)
    continued |= ranged[i] == std::make_pair("/download/" + resumed,
                                             "bytes=" + std::to_string(left.size()) + "-");
  EXPECT_TRUE(continued) << "no request continued " << resumed << " at " << left.size();
  again.CloseStdin();
  EXPECT_EQ(again.Wait(20s), 1);
}

// Reads the end of every track on the drive while the service runs: far ahead of the
// transfers, each such read has its pieces fetched on their own.
// `backwards` takes the tracks from the last: two readers then ask for different tracks.
void ReadTails(const std::string& mount, bool backwards, const std::atomic<bool>& stop) {
  std::vector<char> buf(64 * 1024);
  while (!stop) {
    for (const auto& folder : FolderNames(mount)) {
      std::vector<std::string> tracks = FolderNames(mount + "/" + folder);
      if (backwards) std::reverse(tracks.begin(), tracks.end());
      for (const auto& track : tracks) {
        if (stop) return;
        if (track.ends_with(".m3u8")) continue;
        UniqueFd fd(::open((mount + "/" + folder + "/" + track).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0) continue;
        const off_t at = std::max<off_t>(0, st.st_size - static_cast<off_t>(buf.size()));
        (void)!::pread(fd.get(), buf.data(), buf.size(), at);
      }
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Checks every piece that the record beside a cache file names as present against the
// host's bytes, through the service's own reading of the record. Returns how many cache
// files had a record.
int ExpectRecordedPiecesWhole(const std::string& storage,
                              const std::map<std::string, std::string>& reference, int trial) {
  int records = 0;
  for (const auto& [id, bytes] : CacheFiles(storage)) {
    const std::string path = storage + "/" + id;
    if (!testing::Exists(CachePieces::RecordPath(path))) continue;
    ++records;
    CachePieces pieces;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const std::string& want = reference.at(id);
    const auto size = static_cast<int64_t>(want.size());
    for (int64_t at = 0; at < size; at += CachePieces::kPieceBytes) {
      const int64_t end = std::min(size, at + CachePieces::kPieceBytes);
      const CachePieces::Look look = pieces.Covers(id, path, fd.get(), at, end);
      EXPECT_TRUE(look.tracked) << id;
      if (!look.present) continue;
      EXPECT_EQ(bytes.compare(static_cast<size_t>(at), static_cast<size_t>(end - at), want,
                              static_cast<size_t>(at), static_cast<size_t>(end - at)),
                0)
          << "trial " << trial << ": " << id << " piece " << at / CachePieces::kPieceBytes
          << " counted present without the host's bytes";
    }
  }
  return records;
}

// Kills while reads have pieces fetched ahead of the transfers: whatever the moment, a
// piece the record names is the host's bytes, a file with holes never passes for whole,
// and the runs after the restarts keep the pieces and fetch the rest.
TEST(CrashSafetyTest, KillsDuringPieceFetchesNeverCountAMissingPiece) {
  Emulator emu;
  // Tracks of a few pieces, sent slowly enough that a kill often lands in a piece fetch.
  emu.Post("/_control/config", {{"audio_seconds", 16}});
  const auto reference = ReferenceTracks(emu);
  ASSERT_EQ(reference.size(), kTracks);
  emu.AddRule({{"path", "/download/*"}, {"bytes_per_second", 2500000}});

  SharedHome home;
  ::mkdir((home.dir.path() + "/.cache").c_str(), 0755);
  const std::string timing = "reportPeriod=20,saveDelay=0,progressTick=100";
  std::mt19937 rng(20261218);
  int trials = 0, killedWithRecords = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && (trials < 8 || killedWithRecords == 0)) {
    ++trials;
    {
      DriveProcess p;
      emu.PointDriveAt(p.env);
      home.Use(p);
      p.env["ZORN_DRIVE_TEST_TIMING"] = timing;
      p.Start({"-token", emu.demoToken});
      ASSERT_TRUE(WaitUntil([&] { return Mounted(home.mount()); }, 30000));
      // Told every time: a kill may come before the first run saved the choice.
      p.Write(std::string("{\"download\":\"") + kPlaylist + "\",\"count\":10}\n");
      std::atomic<bool> stop{false};
      std::thread reader(ReadTails, home.mount(), false, std::cref(stop));
      std::thread backwards(ReadTails, home.mount(), true, std::cref(stop));
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 1200));
      ::kill(p.pid(), SIGKILL);
      p.Wait(10s);
      stop = true;
      reader.join();
      backwards.join();
    }
    const int records = ExpectRecordedPiecesWhole(home.storage(), reference, trials);
    killedWithRecords += records > 0;
    if (::testing::Test::HasFailure()) break;
    // A file without a record is one run of the host's bytes from 0, never a whole-sized
    // file with holes.
    bool missing = records > 0;
    for (const auto& [id, bytes] : CacheFiles(home.storage())) {
      if (testing::Exists(CachePieces::RecordPath(home.storage() + "/" + id))) continue;
      EXPECT_EQ(reference.at(id).compare(0, bytes.size(), bytes), 0)
          << "trial " << trials << ": " << id << " holds other bytes than the host's";
      missing |= bytes != reference.at(id);
    }
    missing |= CacheFiles(home.storage()).size() < reference.size();
    // With every file whole, two go, so that the next run has transfers to make.
    if (!missing) {
      for (int k = 0; k < 2; ++k) {
        auto it = reference.begin();
        std::advance(it, rng() % reference.size());
        ::unlink((home.storage() + "/" + it->first).c_str());
      }
    }
  }
  std::printf("piece crash trials: %d, killed with piece records: %d\n", trials, killedWithRecords);
  EXPECT_GT(killedWithRecords, 0) << "no kill landed while pieces were being fetched";

  // A last, undisturbed run makes every track whole and takes every record away.
  DriveProcess last;
  emu.PointDriveAt(last.env);
  home.Use(last);
  last.Start({"-token", emu.demoToken});
  EXPECT_TRUE(WaitUntil([&] { return CacheFiles(home.storage()) == reference; }, 60000))
      << ReadFile(home.storage() + "/drive.log");
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& name : FolderNames(home.storage()))
      if (name.ends_with(CachePieces::kRecordSuffix)) return false;
    return true;
  }));
  last.CloseStdin();
  EXPECT_EQ(last.Wait(20s), 1);
}

// A cache file left short (a transfer cut off, a kill) is fetched again by the next run,
// also when the service was killed before it saved the size the media host announced; a
// listing meanwhile shows the track whole and takes nothing from the short file.
class ShortFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(ShortFileTest, SeenByAListingItIsDownloadedAgain) {
  const bool announcedSizeSaved = GetParam();
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 1}});
  DriveFixture d(emu.Drive());
  ASSERT_TRUE(d.fs().LoadSettings());
  auto pl = d.AddPlaylist("P", 10, {"100001"});
  auto track = (*pl->TracksSnapshot())[0];
  track->Srv = "3,7";
  track->FileFormat = "WAV";
  const std::string cache = d.storage() + "/100001";
  ASSERT_TRUE(RunToEnd(pl));
  const std::string whole = ReadFile(cache);
  ASSERT_GT(whole.size(), 1000u);

  ASSERT_EQ(::truncate(cache.c_str(), static_cast<off_t>(whole.size() / 3)), 0);
  if (!announcedSizeSaved) d.root().SizesCache.erase("100001");
  // A listing of the folder shows the whole size, whatever the cache file holds.
  ASSERT_EQ(track->TrackInfo().first.FileSize, static_cast<int64_t>(whole.size()));
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(ReadFile(cache), whole);
  EXPECT_EQ(track->HeadSize, static_cast<int64_t>(whole.size()));

  // Whole again, it is skipped by the next run.
  const auto requests = emu.Requests().size();
  ASSERT_TRUE(RunToEnd(pl));
  size_t downloads = 0;
  for (const auto& r : emu.Requests()) downloads += r.value("path", "").rfind("/download/", 0) == 0;
  EXPECT_EQ(emu.Requests().size(), requests);
  EXPECT_EQ(downloads, 2u);
}

INSTANTIATE_TEST_SUITE_P(AnnouncedSize, ShortFileTest, ::testing::Bool(), [](const auto& caseInfo) {
  return caseInfo.param ? "Saved" : "NotSaved";
});

}  // namespace
}  // namespace zorn
