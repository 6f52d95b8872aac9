// The soak: the real zorn_drive against the emulator on loopback, with eight programs
// reading through the drive while playlists are synced, removed and synced again, lists
// refresh and listening is reported. It must not stall, must not grow in memory or open
// files after its warm-up, and must count every read.
//
// ZORN_SOAK_SECONDS sets the length (default 25, the version in the normal suite);
// scripts/soak runs it for minutes.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "drive_process.h"
#include "emulator_fixture.h"
#include "soak_monitor.h"
#include "soak_readers.h"

namespace zorn::soak {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Emulator;
using testing::ReadFile;

// Sanitizer runtimes hold freed memory back in a quarantine that fills over minutes, so
// resident memory says nothing about leaks there (the sanitizer reports those itself).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int SoakSeconds() {
  const char* text = std::getenv("ZORN_SOAK_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 25;
}

// The demo catalogue puts playlist 0 first, 1003 fourth and 1004 fifth.
constexpr const char* kPlayedFolder = "00. ";   // kept all along, read by the players
constexpr const char* kSampledFolder = "03. ";  // kept all along, read by the samplers
constexpr const char* kChurnFolder = "04. ";    // removed and synced again, read by players

// Reads the service's standard output for the whole run (a full pipe would stop it) and
// remembers which playlists have been synced completely.
class OutputReader {
 public:
  explicit OutputReader(DriveProcess& p) : thread_([this, &p] { Run(p); }) {}
  ~OutputReader() {
    stop_ = true;
    thread_.join();
  }
  bool Synced(const std::string& id) {
    std::lock_guard lock(mu_);
    return synced_.count(id) > 0;
  }
  int64_t lines() const { return lines_; }

 private:
  void Run(DriveProcess& p) {
    while (!stop_) {
      auto line = p.ReadLine(200ms);
      if (!line) continue;
      ++lines_;
      auto doc = json::Json::parse(*line, nullptr, false);
      if (!doc.is_object() || !doc.contains("playlist")) continue;
      if (doc.value("count", 0) > 0 && doc.value("done", 0) == doc.value("count", 0)) {
        std::lock_guard lock(mu_);
        synced_.insert(doc.value("playlist", ""));
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> lines_{0};
  std::mutex mu_;
  std::set<std::string> synced_;
  std::thread thread_;
};

// What the front end would write, in turn: the churned playlist is removed, synced with
// another count and synced again; the kept ones are synced again (a forced list refresh
// and a run that finds every file complete).
const char* const kCommands[] = {
    R"({"remove":"1004"})",
    R"({"download":"1004","count":10})",
    R"({"download":"0","count":10})",
    R"({"download":"1003","count":10})",
    R"({"download":"1004","count":20})",
    R"({"download":"1004","count":0})",
    R"({"download":"1004","count":20})",
};

struct LogFigures {
  int64_t reads = 0;  // "READ FILE" lines of the -debug switch
  int64_t bytesAsked = 0;
  int64_t downloads = 0;
  int64_t reportsSent = 0;
};

LogFigures CountLog(const std::string& log) {
  LogFigures f;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (size_t at = line.find(" READ FILE offset: "); at != std::string::npos) {
      ++f.reads;
      if (size_t need = line.find("need: ", at); need != std::string::npos)
        f.bytesAsked += std::atoll(line.c_str() + need + 6);
    }
    f.downloads += line.find("done download ") != std::string::npos;
    f.reportsSent += line.find(" sent ok") != std::string::npos;
  }
  return f;
}

std::vector<int64_t> Series(const std::vector<Sample>& samples, double from,
                            int64_t Sample::*field) {
  std::vector<int64_t> out;
  for (const auto& s : samples)
    if (s.atSeconds >= from && s.*field >= 0) out.push_back(s.*field);
  return out;
}

TEST(SoakTest, ReadersSyncAndReportsRunWithoutStallGrowthOrUncountedReads) {
  const int seconds = SoakSeconds();
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 4}});
  DriveProcess p;
  emu.PointDriveAt(p.env);
  // Report cycles every second and a listen after two seconds of listening; lists are
  // refreshed when a folder is opened more than three seconds after the last fetch.
  p.env["ZORN_DRIVE_TEST_TIMING"] =
      "reportPeriod=1000,reportDeadline=1000,saveDelay=300,listenSpan=2000,"
      "listFreshness=3000,progressTick=250";
  p.Start({"-token", emu.demoToken, "-debug"});
  ASSERT_TRUE(p.WaitForMount(30s));
  OutputReader output(p);
  p.Write(
      "{\"download\":\"0\",\"count\":10}\n{\"download\":\"1003\",\"count\":10}\n"
      "{\"download\":\"1004\",\"count\":20}\n");
  for (auto until = std::chrono::steady_clock::now() + 120s;
       !(output.Synced("0") && output.Synced("1003")) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(output.Synced("0") && output.Synced("1003"));

  const std::string sampled = FindFolder(p.mountPoint(), kSampledFolder);
  const std::vector<std::string> sampledTracks = ListFolder(sampled);
  ASSERT_EQ(sampledTracks.size(), 10u);

  ReadCounters players, samplers;
  std::atomic<int64_t> progress{0};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> commands{0};
  // The watchdog watches the readers; a deadlocked service stops every one of them.
  Monitor monitor(p.pid(), progress, std::chrono::milliseconds(std::max(1000, seconds * 8)), 30s,
                  [&] {
                    stop = true;
                    ::kill(p.pid(), SIGKILL);  // ends every read that waits on the drive
                  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<Sampler>> samplerState;
  for (unsigned i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Player player(p.mountPoint(), {kPlayedFolder, kChurnFolder}, 2200, 100 + i, players);
      while (!stop && std::chrono::steady_clock::now() < end) {
        player.PlayOne();
        progress = players.progress + samplers.progress;
      }
    });
  }
  for (unsigned i = 0; i < 4; ++i) {
    std::vector<std::string> mine;
    for (size_t k = i; k < sampledTracks.size(); k += 4)
      mine.push_back(sampled + "/" + sampledTracks[k]);
    samplerState.push_back(std::make_unique<Sampler>(mine, 200 + i, samplers));
  }
  for (unsigned i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      Sampler& s = *samplerState[i];
      // Spread the quarter of each track over the whole run.
      const auto gap =
          std::chrono::milliseconds(seconds * 1000 / std::max<int64_t>(1, s.budgetReads()));
      while (!stop && std::chrono::steady_clock::now() < end && s.SampleOne()) {
        progress = players.progress + samplers.progress;
        std::this_thread::sleep_for(gap);
      }
    });
  }
  threads.emplace_back([&] {
    for (size_t k = 0; !stop && std::chrono::steady_clock::now() < end; ++k) {
      p.Write(std::string(kCommands[k % std::size(kCommands)]) + "\n");
      ++commands;
      std::this_thread::sleep_for(1500ms);
    }
  });
  for (auto& t : threads) t.join();
  std::this_thread::sleep_for(1500ms);  // the last play events reach the listening table
  monitor.Stop();
  ASSERT_FALSE(monitor.stalled()) << "no read finished for 30 s; stacks:\n" << monitor.stacks();

  // An interrupt writes the state file with the listening table and ends the service.
  ::kill(p.pid(), SIGINT);
  EXPECT_EQ(p.Wait(30s), 1);
  const json::Json state = json::Json::parse(ReadFile(p.storageDir() + "/playlists.json"));
  std::map<std::string, std::string> idByName;
  for (const auto& pl : state["Playlists"]["playlists"])
    if (pl.value("id", "") == "1003")
      for (const auto& t : pl["Tracks"]) idByName[t.value("Filename", "")] = t.value("id", "");
  int64_t sampledAsked = 0;
  for (const auto& s : samplerState) {
    for (const auto& [path, asked] : s->asked()) {
      sampledAsked += asked;
      const std::string id = idByName[path.substr(path.rfind('/') + 1)];
      const json::Json& entry = state["played"][id];
      const int64_t counted = entry.is_object() ? entry.value("readed", int64_t{0}) : 0;
      EXPECT_EQ(counted, asked) << "listening of " << path << " (" << id << ")";
    }
  }

  const LogFigures log = CountLog(p.Log());
  const int64_t reads = players.reads + samplers.reads;
  EXPECT_EQ(log.reads, reads) << "reads through the drive against reads the service saw";
  EXPECT_EQ(log.bytesAsked, players.bytesAsked + samplers.bytesAsked);
  EXPECT_EQ(samplers.readFailures, 0);
  EXPECT_EQ(samplers.openFailures, 0);
  const json::Json reports = emu.Get("/_control/reports");
  const int64_t reported = reports.is_array() ? static_cast<int64_t>(reports.size()) : 0;
  EXPECT_GT(reported, 0);
  EXPECT_GT(players.tracksPlayed, 0);

  const auto samples = monitor.samples();
  const double warmUp = std::max(10.0, seconds * 0.2);
  const Growth rss = GrowthOf(Series(samples, warmUp, &Sample::rssKiB), 8 * 1024, 0.2);
  const Growth fds = GrowthOf(Series(samples, warmUp, &Sample::openFiles), 16, 0.0);
  const Growth threadCount = GrowthOf(Series(samples, warmUp, &Sample::threads), 16, 0.0);
  if (!kSanitized) {
    EXPECT_FALSE(rss.grew) << "resident memory " << rss.early << " KiB, later " << rss.late;
  }
  EXPECT_FALSE(fds.grew) << "open files " << fds.early << ", later " << fds.late;
  EXPECT_FALSE(threadCount.grew) << "threads " << threadCount.early << ", later "
                                 << threadCount.late;

  std::printf(
      "soak figures: %d s; reads %lld (players %lld, samplers %lld), %.1f MiB read, tracks "
      "played %lld, open failures %lld, read failures %lld; service saw %lld reads, %lld "
      "bytes asked; sampled bytes %lld all in the listening table; reports received %lld "
      "(\"sent ok\" %lld); download runs' tracks done %lld; commands %lld; progress lines "
      "%lld; samples %zu; RSS KiB %lld -> %lld; open files %lld -> %lld; threads %lld -> "
      "%lld\n",
      seconds, static_cast<long long>(reads), static_cast<long long>(players.reads.load()),
      static_cast<long long>(samplers.reads.load()),
      (players.bytesGot + samplers.bytesGot) / 1048576.0,
      static_cast<long long>(players.tracksPlayed.load()),
      static_cast<long long>(players.openFailures.load()),
      static_cast<long long>(players.readFailures.load()), static_cast<long long>(log.reads),
      static_cast<long long>(log.bytesAsked), static_cast<long long>(sampledAsked),
      static_cast<long long>(reported), static_cast<long long>(log.reportsSent),
      static_cast<long long>(log.downloads), static_cast<long long>(commands.load()),
      static_cast<long long>(output.lines()), samples.size(), static_cast<long long>(rss.early),
      static_cast<long long>(rss.late), static_cast<long long>(fds.early),
      static_cast<long long>(fds.late), static_cast<long long>(threadCount.early),
      static_cast<long long>(threadCount.late));
  RecordProperty("reads", std::to_string(reads));
  RecordProperty("reports", std::to_string(reported));
}

}  // namespace
}  // namespace zorn::soak
