// Download runs against the emulator over HTTPS: cache files, sizes, the media host, the
// transfer limit, cancellation and every failure of a transfer.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <thread>

#include "base/platform.h"
#include "connect_proxy.h"
#include "emulator_fixture.h"
#include "scoped_mount.h"
#include "sync/download_retry.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using testing::CollectUntil;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::ProgressLine;
using testing::RunToEnd;
using testing::StartRun;
using testing::TakeProgress;
using testing::WaitUntil;

using testing::kWavSize;

// Demo tracks stored as WAV, with the servers the emulator lists them on.
struct DemoTrack {
  const char* id;
  const char* srv;
};
constexpr DemoTrack kWav[] = {{"100001", "3,7"}, {"100005", "5"},   {"100009", "12,3"},
                              {"100013", "7"},   {"100017", "3,7"}, {"100021", "5"}};

// The emulator with one-second tracks and a drive fixture that has the user's settings.
class Sync {
 public:
  explicit Sync(Timing timing = FastTiming()) {
    // Untagged audio: every WAV track is then exactly kWavSize bytes.
    emu.Post("/_control/config", {{"audio_seconds", 1}, {"audio_tags", false}});
    DriveOptions o = emu.Drive();
    o.timing = timing;
    d = std::make_unique<DriveFixture>(o);
    settingsLoaded = d->fs().LoadSettings();
  }

  static Timing FastTiming() {
    Timing t;
    t.progressTick = std::chrono::milliseconds(100);
    // Retries within a run wait a few milliseconds, not seconds.
    t.retryBase = std::chrono::milliseconds(5);
    return t;
  }

  // A kept playlist of the first `n` WAV demo tracks, named as the service would name them.
  std::shared_ptr<zornPlaylistDir> Playlist(size_t n, const std::string& id = "P") {
    std::vector<std::string> ids;
    for (size_t i = 0; i < n; ++i) ids.push_back(kWav[i].id);
    auto pl = d->AddPlaylist(id, 10, ids);
    auto tracks = pl->TracksSnapshot();
    for (size_t i = 0; i < n; ++i) {
      auto& t = *(*tracks)[i];
      t.Srv = kWav[i].srv;
      t.FileFormat = "WAV";
      t.Artist = "Мира Ёлкина";
      t.Title = "Sunrise_" + std::to_string(i) + "!";
      t.Post = "Club Édit";
    }
    return pl;
  }

  std::string Cache(const std::string& id) const { return d->storage() + "/" + id; }

  int64_t SizeCached(const std::string& id) {
    ReaderLock lock(d->fs().saveMu);
    auto it = d->root().SizesCache.find(id);
    return it == d->root().SizesCache.end() ? -1 : it->second;
  }

  // Received media requests (every path under "/download/").
  std::vector<json::Json> Downloads() {
    std::vector<json::Json> out;
    for (auto& r : emu.Requests())
      if (r.value("path", "").rfind("/download/", 0) == 0) out.push_back(r);
    return out;
  }

  size_t DownloadsOf(const std::string& id) {
    size_t n = 0;
    for (auto& r : Downloads()) n += r.value("path", "") == "/download/" + id;
    return n;
  }

  Emulator emu;
  std::unique_ptr<DriveFixture> d;
  bool settingsLoaded = false;
};

using testing::FileSize;

std::string HeaderOf(const json::Json& request, const std::string& name) {
  for (const auto& h : request.value("headers", json::Json::array())) {
    // Pairs as [name, value] or {"name":..., "value":...}.
    std::string n = h.is_array() ? h[0].get<std::string>() : h.value("name", "");
    std::string v = h.is_array() ? h[1].get<std::string>() : h.value("value", "");
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

TEST(DownloadRunTest, FetchesEveryTrackIntoItsCacheFileAndRemembersSizes) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  auto pl = s.Playlist(2);
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_FALSE(testing::RunActive(*pl));

  for (size_t i = 0; i < 2; ++i) {
    const std::string id = kWav[i].id;
    const std::string bytes = testing::ReadFile(s.Cache(id));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), kWavSize) << id;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF") << id;
    EXPECT_EQ(s.SizeCached(id), kWavSize) << id;
    EXPECT_EQ(pl->TracksSnapshot()->at(i)->HeadSize, kWavSize) << id;
    EXPECT_EQ(pl->TracksSnapshot()->at(i)->Token, s.emu.demoToken) << id;
    EXPECT_NE(s.d->LogText().find("done download " + std::to_string(i) + " <nil> " + id),
              std::string::npos)
        << id;
  }
  // Display names: position, filtered fields and the extension of the requested format.
  EXPECT_EQ(pl->TracksSnapshot()->at(0)->Filename, "000. Мира Ёлкина - Sunrise0 (Club Édit).wav");
  EXPECT_EQ(pl->TracksSnapshot()->at(1)->Filename, "001. Мира Ёлкина - Sunrise1 (Club Édit).wav");

  // "3,7": the media host of server 3, with the token as a cookie and the user and format
  // in the query.
  auto requests = s.Downloads();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    const bool first = r.value("path", "") == "/download/100001";
    EXPECT_EQ(r.value("host", ""), (first ? "n3." : "n5.") + s.emu.siteDomain);
    EXPECT_EQ(r.value("method", ""), "GET");
    EXPECT_EQ(r.value("query", ""), "user=1015&format=wav&country-code=RU");
    EXPECT_EQ(HeaderOf(r, "Cookie"), "token=" + s.emu.demoToken);
  }
  // The bytes are the media host's.
  EXPECT_EQ(testing::ReadFile(s.Cache("100001")), s.emu.Track("100001"));

  // A second run finds both files complete and fetches nothing.
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(s.DownloadsOf("100001"), 2u);  // the transfer above and the check fetch
  EXPECT_EQ(s.DownloadsOf("100005"), 1u);
  auto lines =
      CollectUntil(*s.d, [](const ProgressLine& p) { return p.count == 2 && p.done == 2; });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().done, 2);
  EXPECT_EQ(lines.back().speed, 0.0);
}

// Sets an environment variable (or removes it: nullopt) for its lifetime. Made before any
// thread of the test starts, dropped after they end: libcurl reads the proxy variables at
// each transfer.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The proxy variables as the system sets them: every other one of them is cleared.
std::vector<std::unique_ptr<ScopedVariable>> ProxyOnly(const char* name,
                                                       std::optional<std::string> value) {
  std::vector<std::unique_ptr<ScopedVariable>> vars;
  for (const char* other : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                            "no_proxy", "NO_PROXY"})
    vars.push_back(std::make_unique<ScopedVariable>(
        other, std::string_view(other) == name ? value : std::nullopt));
  return vars;
}

// The drive takes the system's proxy from https_proxy or HTTPS_PROXY: its settings, track
// list and media requests all go through the proxy's tunnels, and TLS still checks the
// service's own certificate end to end.
class SystemProxyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SystemProxyTest, SyncGoesThroughTheProxy) {
  testing::ConnectProxy proxy;
  ASSERT_TRUE(proxy.listening());
  auto vars = ProxyOnly(GetParam(), proxy.url());
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  auto pl = s.Playlist(2);
  ASSERT_TRUE(RunToEnd(pl));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(FileSize(s.Cache(kWav[i].id)), kWavSize) << kWav[i].id;
  }
  const std::map<std::string, int> tunnels = proxy.connectsByHost();
  const std::string api = s.emu.apiHost.substr(std::string("https://").size());
  EXPECT_GE(tunnels.count(api) ? tunnels.at(api) : 0, 1) << "no tunnel to " << api;
  for (const char* server : {"n3.", "n5."}) {
    const std::string media = server + s.emu.siteDomain;
    EXPECT_GE(tunnels.count(media) ? tunnels.at(media) : 0, 1) << "no tunnel to " << media;
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, SystemProxyTest,
                         ::testing::Values("https_proxy", "HTTPS_PROXY"));

// no_proxy names the hosts that are reached directly: the same sync opens no tunnel.
TEST(SystemProxyBypassTest, NoProxyBypassesTheProxy) {
  testing::ConnectProxy proxy;
  ASSERT_TRUE(proxy.listening());
  auto vars = ProxyOnly("https_proxy", proxy.url());
  ScopedVariable bypass("no_proxy", "localhost,127.0.0.1");
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  auto pl = s.Playlist(2);
  ASSERT_TRUE(RunToEnd(pl));
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(FileSize(s.Cache(kWav[i].id)), kWavSize);
  EXPECT_EQ(proxy.connects(), 0);
}

// Receives the progress records of single downloads.
class RecordSink {
 public:
  RecordSink() {
    auto [ctx, stop] = Context::WithCancel(Context());
    ctx_ = ctx;
    stop_ = stop;
    thread_ = std::thread([this] {
      while (auto r = queue.Receive(ctx_)) {
        std::lock_guard lock(mu_);
        records_.push_back(*r);
      }
    });
  }
  ~RecordSink() { Stop(); }
  // Every record handed over so far. Stops the sink first: a hand-off returns once the
  // record was taken, which may be just before the sink stored it.
  std::vector<progressInfo> Records() {
    Stop();
    std::lock_guard lock(mu_);
    return records_;
  }

  Queue<progressInfo> queue{0};

 private:
  void Stop() {
    stop_();
    if (thread_.joinable()) thread_.join();
  }

  Context ctx_;
  CancelFunc stop_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<progressInfo> records_;
};

TEST(DownloadTest, RecordsOfATransferThenOfACompleteFile) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  auto pl = s.Playlist(1);
  auto track = pl->TracksSnapshot()->at(0);
  track->Filename = "000. name.wav";
  track->Token = s.emu.demoToken;
  FairSlots slots(2);
  {
    RecordSink sink;
    ASSERT_TRUE(track->Download(Context(), {&sink.queue, Context()}, slots, 4).ok());
    auto recs = sink.Records();
    // The first record before the transfer; then the body's figures, rising, as often as
    // the collector can use them (a few per progress tick), and always the figures at the
    // body's end.
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0].Size, 0);
    EXPECT_EQ(recs[0].Downloaded, 0);
    int64_t last = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      EXPECT_EQ(recs[i].Playlist, "P");
      EXPECT_EQ(recs[i].Name, "000. name.wav");
      EXPECT_EQ(recs[i].Id, 4);
      if (i == 0) continue;
      EXPECT_EQ(recs[i].Size, kWavSize);
      EXPECT_GE(recs[i].Downloaded, last);
      last = recs[i].Downloaded;
    }
    EXPECT_EQ(recs.back().Downloaded, kWavSize);
  }
  EXPECT_EQ(track->HeadSize, kWavSize);
  {
    RecordSink sink;
    ASSERT_TRUE(track->Download(Context(), {&sink.queue, Context()}, slots, 4).ok());
    auto recs = sink.Records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].Size, 0);
    EXPECT_EQ(recs[0].Downloaded, 0);
    EXPECT_EQ(recs[1].Size, kWavSize);
    EXPECT_EQ(recs[1].Downloaded, kWavSize);
  }
  EXPECT_EQ(s.DownloadsOf("100001"), 1u);
}

TEST(DownloadRunTest, WithoutContentLengthSizeIsZeroAndTrackIsFetchedEveryRun) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  s.emu.AddRule({{"path", "/download/100001"}, {"no_content_length", true}});
  auto pl = s.Playlist(1);
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(FileSize(s.Cache("100001")), kWavSize);
  EXPECT_EQ(s.SizeCached("100001"), 0);
  EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, 0);
  // Counted, never done, and no speed from a track without a size.
  auto lines = CollectUntil(*s.d, [](const ProgressLine& p) { return p.count == 1; });
  ASSERT_FALSE(lines.empty());
  for (const auto& p : lines) {
    EXPECT_EQ(p.done, 0);
    EXPECT_EQ(p.speed, 0.0);
  }

  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(s.DownloadsOf("100001"), 2u);
  EXPECT_EQ(FileSize(s.Cache("100001")), kWavSize);
}

TEST(DownloadRunTest, NeverMoreThanTwoTransfersOfOnePlaylist) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  // About 0.6 s per track: several transfers overlap unless they are limited.
  s.emu.AddRule({{"path", "/download/*"}, {"bytes_per_second", 300000}});
  auto pl = s.Playlist(6);
  auto run = StartRun(pl);
  size_t most = 0;
  while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    // Requests first, then complete files: every request counted began before the files
    // are looked at, and a transfer's file is complete before its slot is given back, so
    // the difference never overstates the transfers in progress.
    size_t started = s.Downloads().size();
    size_t finished = 0;
    for (const auto& t : kWav) finished += FileSize(s.Cache(t.id)) == kWavSize;
    size_t active = started > finished ? started - finished : 0;
    most = std::max(most, active);
    ASSERT_LE(active, 2u) << "started " << started << ", finished " << finished;
  }
  EXPECT_EQ(most, 2u);  // the limit is reached, so the measurement saw the transfers
  EXPECT_EQ(s.Downloads().size(), 6u);
  for (const auto& t : kWav) EXPECT_EQ(FileSize(s.Cache(t.id)), kWavSize) << t.id;
}

struct FailureCase {
  const char* name;
  json::Json rule;
  const char* logged;   // in the log
  bool fileKept;        // the earlier partial file stays as it was
  int64_t sizeCached;   // SizesCache afterwards (-1: absent)
  const char* missing;  // why the run's line says the track is missing
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TransferFailureTest, LogsAndLeavesTheTrackForTheNextRun) {
  const FailureCase& c = GetParam();
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  json::Json rule = c.rule;
  rule["path"] = "/download/100001";
  s.emu.AddRule(rule);
  auto pl = s.Playlist(2);
  testing::WriteFile(s.Cache("100001"), "partial");
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_FALSE(testing::RunActive(*pl));
  const std::string log = s.d->LogText();
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  // The failing track is named in its run's line with the error; the other one is fine.
  auto lines = testing::LogLines(*s.d);
  auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("done download 0 ") != std::string::npos;
  });
  ASSERT_NE(failed, lines.end());
  EXPECT_EQ(failed->find("<nil>"), std::string::npos) << *failed;
  EXPECT_NE(log.find("download err: "), std::string::npos);
  EXPECT_NE(log.find("done download 1 <nil> 100005"), std::string::npos);
  if (c.fileKept) {
    EXPECT_EQ(testing::ReadFile(s.Cache("100001")), "partial");
  }
  EXPECT_EQ(s.SizeCached("100001"), c.sizeCached);
  // Shown at the size announced when the transfer began, or the listed one without it.
  EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, std::max<int64_t>(c.sizeCached, 0));
  EXPECT_EQ(FileSize(s.Cache("100005")), kWavSize);
  // The run's line names the track it gave up, and why, once the other one is done.
  const std::string name = pl->TracksSnapshot()->at(0)->Filename.str();
  auto progress = testing::CollectUntil(
      *s.d, [](const testing::ProgressLine& p) { return p.done == 1 && !p.missing.empty(); });
  ASSERT_FALSE(progress.empty());
  const testing::ProgressLine& last = progress.back();
  EXPECT_EQ(last.count, 2);
  EXPECT_EQ(last.missing, (std::vector<std::pair<std::string, std::string>>{{name, c.missing}}));
  EXPECT_EQ(last.keys.back(), "missing");

  // The next run tries the track again.
  s.emu.Post("/_control/reset", json::Json::object());
  s.emu.Post("/_control/config", {{"audio_seconds", 1}, {"audio_tags", false}});
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(FileSize(s.Cache("100001")), kWavSize);
  EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, kWavSize);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferFailureTest,
    ::testing::Values(
        FailureCase{"not_found",
                    {{"status", 404}, {"body", "no"}},
                    "download status code: 404",
                    true,
                    -1,
                    "refused"},
        FailureCase{
            "server_error", {{"status", 500}}, "download status code: 500", true, -1, "refused"},
        // The body breaks before its first byte at every try: the retries run out, the
        // size is not taken as complete.
        FailureCase{"body_dropped",
                    {{"drop_after_bytes", 0}},
                    "file read err: ",
                    false,
                    kWavSize,
                    "network"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A body that breaks, and then answers that fail until the retries run out: the bytes that
// came stay for the next run to continue, and the file is not taken as complete.
TEST(DownloadRunTest, BodyDroppedKeepsThePartialFile) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  s.emu.AddRule({{"path", "/download/100001"}, {"status", 500}});
  s.emu.AddRule({{"path", "/download/100001"}, {"drop_after_bytes", 50000}, {"times", 1}});
  auto pl = s.Playlist(1);
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(FileSize(s.Cache("100001")), 50000);
  // Shown whole from the transfer's start, though the file is not.
  EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, kWavSize);
  EXPECT_EQ(s.DownloadsOf("100001"), 1u + kMaxDownloadRetries);
  EXPECT_EQ(testing::CountInLog(*s.d, "download retry "), size_t{kMaxDownloadRetries});
}

// Server values that could send the request and its token elsewhere are never requested.
TEST(DownloadRunTest, BadServerIsNotRequested) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  auto pl = s.Playlist(3);
  const char* bad[] = {"evil.example/x", "3@x", "3:443"};
  for (size_t i = 0; i < 3; ++i) pl->TracksSnapshot()->at(i)->Srv = bad[i];
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_TRUE(s.Downloads().empty());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(testing::Exists(s.Cache(kWav[i].id))) << bad[i];
    EXPECT_NE(s.d->LogText().find("done download " + std::to_string(i) + " invalid media server"),
              std::string::npos)
        << bad[i];
  }
  EXPECT_NE(s.d->LogText().find("download err: "), std::string::npos);
}

// Track ids that are not plain file names are never used as paths.
TEST(DownloadRunTest, UnsafeTrackIdIsNeitherRequestedNorWritten) {
  Sync s;
  ASSERT_TRUE(s.settingsLoaded);
  ASSERT_EQ(::mkdir(s.Cache("a").c_str(), 0755), 0);
  // Besides paths: the service's own files, and names the clean-up passes by for them.
  auto pl = s.d->AddPlaylist("P", 10,
                             {"..", "a/b", "", "100001", "playlists.json", "drive.log",
                              ".playlists.json.Ab12Cd", "x.json", "y.log"});
  const auto tracks = pl->TracksSnapshot();
  for (const auto& t : *tracks) {
    t->Srv = "3";
    t->FileFormat = "WAV";
  }
  ASSERT_TRUE(RunToEnd(pl));
  EXPECT_EQ(s.Downloads().size(), 1u);
  EXPECT_EQ(s.DownloadsOf("100001"), 1u);
  EXPECT_FALSE(testing::Exists(s.Cache("a/b")));
  EXPECT_EQ(FileSize(s.Cache("100001")), kWavSize);
  EXPECT_EQ(testing::CountInLog(*s.d, "unsafe track id, not downloaded"), 8u);
  // The storage folder holds the one good track, the folder made above and nothing else.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(s.d->storage())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

// A transfer slow enough to be caught in the middle.
class SlowTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.settingsLoaded);
    s.emu.AddRule({{"path", "/download/100001"}, {"bytes_per_second", 20000}});
    pl = s.Playlist(2);
    run = StartRun(pl);
    // Under way: the announced size is stored and bytes are in the file.
    ASSERT_TRUE(WaitUntil([&] { return FileSize(s.Cache("100001")) > 8192; }, 30000));
    ASSERT_TRUE(WaitUntil([&] { return FileSize(s.Cache("100005")) == kWavSize; }, 30000));
  }

  Sync s;
  std::shared_ptr<zornPlaylistDir> pl;
  std::future<void> run;
};

TEST_F(SlowTransfer, CancelLeavesEmptyFileAndKeepsAnnouncedSize) {
  EXPECT_EQ(s.SizeCached("100001"), kWavSize);
  testing::CancelRun(*pl);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(s.d->WaitForLog("ctx download stopped"));
  EXPECT_EQ(FileSize(s.Cache("100001")), 0);
  EXPECT_EQ(s.SizeCached("100001"), kWavSize);
  EXPECT_EQ(pl->TracksSnapshot()->at(0)->HeadSize, kWavSize);
  EXPECT_NE(s.d->LogText().find("done download 0 <nil> 100001"), std::string::npos);
  EXPECT_FALSE(testing::RunActive(*pl));
  // The finished track is untouched and the cancelled one is fetched anew next time.
  EXPECT_EQ(FileSize(s.Cache("100005")), kWavSize);
}

TEST_F(SlowTransfer, RemovalDeletesFilesStopsTransferAndEndsWithZeros) {
  pl->RemoveFiles();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(s.d->WaitForLog("ctx download stopped"));
  EXPECT_FALSE(testing::Exists(s.Cache("100005")));
  // Deleted by the removal, or left empty by the stopped transfer; never with data.
  EXPECT_LE(FileSize(s.Cache("100001")), 0);
  EXPECT_EQ(s.SizeCached("100001"), kWavSize);
  EXPECT_EQ(s.SizeCached("100005"), kWavSize);
  EXPECT_FALSE(testing::RunActive(*pl));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto lines = TakeProgress(*s.d);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().count, 0);
  EXPECT_EQ(lines.back().done, 0);
  EXPECT_EQ(lines.back().speed, 0.0);
  EXPECT_EQ(lines.back().total, 0);
}

TEST_F(SlowTransfer, ProgressLinesShowTheTransferAndItsSpeed) {
  auto lines = CollectUntil(s.d.operator*(), [](const ProgressLine& p) {
    return p.count == 2 && p.done == 1 && p.speed > 0;
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().speed > 0, true);
  EXPECT_EQ(lines.front().count, 0);  // the opening line
  EXPECT_EQ(lines.front().total, 2);
  testing::CancelRun(*pl);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// What a run with too little room on the cache's disk wrote: its progress lines and its
// line about the disk.
struct RoomLines {
  std::vector<ProgressLine> progress;
  std::vector<json::Json> disk;
};

// Collects the fixture's output until a progress line and a disk line satisfy `done`.
template <typename Pred>
RoomLines CollectRoomLines(DriveFixture& d, Pred done) {
  RoomLines lines;
  WaitUntil(
      [&] {
        for (const std::string& text : d.TakeOutputLines()) {
          if (auto p = testing::ParseProgress(text)) lines.progress.push_back(*p);
          json::Json doc = json::Json::parse(text, nullptr, false);
          if (doc.is_object() && doc.contains("disk")) lines.disk.push_back(doc["disk"]);
        }
        return !lines.progress.empty() && !lines.disk.empty() && done(lines.progress.back());
      },
      30000);
  return lines;
}

// Tracks listed with `listed` bytes, for the room check before a run.
void ListSizes(zornPlaylistDir& pl, int64_t listed) {
  for (const auto& t : *pl.TracksSnapshot()) {
    MutexLock lock(t->mu);
    t->Sizebyte = listed;
  }
}

// Before a run the bytes still to come are held against the disk's free space less the
// reserve: the tracks that fit come, in list order; the others are named as missing for
// want of room, and the front end is told how many, how much and how much is free.
TEST(DiskRoomTest, RunFetchesWhatFitsInListOrderAndTellsTheRest) {
  constexpr int64_t kDiskKib = 4096;
  Timing timing = Sync::FastTiming();
  // Room for two and a half tracks above the reserve.
  timing.diskReserve = kDiskKib * 1024 - (2 * kWavSize + kWavSize / 2);
  Sync s(timing);
  ASSERT_TRUE(s.settingsLoaded);
  auto disk = testing::SmallTmpfs(s.d->storage(), kDiskKib);
  if (!disk->ok()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk->error;
  auto pl = s.Playlist(4);
  ListSizes(*pl, kWavSize);
  ASSERT_TRUE(RunToEnd(pl));
  const auto tracks = pl->TracksSnapshot();
  EXPECT_EQ(FileSize(s.Cache(kWav[0].id)), kWavSize);
  EXPECT_EQ(FileSize(s.Cache(kWav[1].id)), kWavSize);
  EXPECT_EQ(s.DownloadsOf(kWav[2].id), 0u);
  EXPECT_EQ(s.DownloadsOf(kWav[3].id), 0u);
  RoomLines lines = CollectRoomLines(
      *s.d, [](const ProgressLine& p) { return p.done == 2 && p.missing.size() == 2; });
  ASSERT_FALSE(lines.progress.empty());
  EXPECT_EQ(lines.progress.back().count, 4);
  EXPECT_EQ(lines.progress.back().missing, (std::vector<std::pair<std::string, std::string>>{
                                               {(*tracks)[2]->Filename.str(), "disk_full"},
                                               {(*tracks)[3]->Filename.str(), "disk_full"}}));
  ASSERT_EQ(lines.disk.size(), 1u);
  EXPECT_EQ(lines.disk[0].value("playlist", ""), "P");
  EXPECT_EQ(lines.disk[0].value("tracks", 0), 2);
  EXPECT_EQ(lines.disk[0].value("needed", int64_t{0}), 2 * kWavSize);
  auto room = platform::DiskSpaceOf(s.d->storage());
  ASSERT_TRUE(room.ok());
  const int64_t usable = static_cast<int64_t>(room->available) - timing.diskReserve;
  EXPECT_EQ(lines.disk[0].value("free", int64_t{-1}), std::max<int64_t>(usable, 0));
  EXPECT_NE(s.d->LogText().find("not enough disk space for 2 tracks of P"), std::string::npos);
}

// A disk that fills during a run (the listed sizes said there was room): the transfer that
// meets it empties its file, no later transfer starts, every track is either whole or
// named missing with an empty file, and the front end is told.
TEST(DiskRoomTest, DiskFillingDuringARunEndsItsTransfers) {
  Timing timing = Sync::FastTiming();
  timing.diskReserve = 0;
  Sync s(timing);
  ASSERT_TRUE(s.settingsLoaded);
  // Room for one track and a part of another.
  auto disk = testing::SmallTmpfs(s.d->storage(), 300);
  if (!disk->ok()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk->error;
  auto pl = s.Playlist(6);
  ListSizes(*pl, 1);
  ASSERT_TRUE(RunToEnd(pl));
  RoomLines lines = CollectRoomLines(*s.d, [](const ProgressLine& p) {
    return p.count == 6 && p.done + static_cast<int64_t>(p.missing.size()) == 6;
  });
  ASSERT_FALSE(lines.progress.empty());
  const ProgressLine& last = lines.progress.back();
  ASSERT_EQ(last.done + static_cast<int64_t>(last.missing.size()), 6) << s.d->LogText();
  EXPECT_GE(last.missing.size(), 4u);
  const auto tracks = pl->TracksSnapshot();
  for (const auto& [name, why] : last.missing) {
    EXPECT_EQ(why, "disk_full") << name;
    for (size_t i = 0; i < tracks->size(); ++i) {
      if ((*tracks)[i]->Filename.str() == name) {
        EXPECT_LE(FileSize(s.Cache(kWav[i].id)), 0) << "no partial file stays: " << name;
      }
    }
  }
  size_t requested = 0;
  for (const auto& t : kWav) requested += s.DownloadsOf(t.id) > 0;
  EXPECT_LT(requested, 6u) << "transfers after the disk filled do not start";
  // Told at the first full write, and again at the run's end when more went missing.
  ASSERT_GE(lines.disk.size(), 1u);
  ASSERT_LE(lines.disk.size(), 2u);
  EXPECT_EQ(lines.disk.back().value("tracks", 0), static_cast<int64_t>(last.missing.size()));
  EXPECT_NE(s.d->LogText().find("No space left on device"), std::string::npos);
}

}  // namespace
}  // namespace zorn
