// Transfers that break, against the emulator over HTTPS: each is retried (at once when its
// try received bytes, after a back-off when it received none), continues the bytes already
// in its cache file with a ranged request when the host answers that request exactly, and
// starts over otherwise. Whatever happened, the file ends as the
// bytes the media host serves, and the host's request log shows every range asked for.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

#include "emulator_fixture.h"
#include "sync/download_retry.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::ProgressLine;

constexpr const char* kId = "100001";  // a WAV demo track on servers 3 and 7
using testing::kWavSize;
constexpr int64_t kThirty = kWavSize * 3 / 10;

using testing::FileSize;

std::string RangeOf(const json::Json& request) {
  for (const auto& h : request.value("headers", json::Json::array()))
    if (h.is_array() && strcasecmp(h[0].get<std::string>().c_str(), "Range") == 0)
      return h[1].get<std::string>();
  return "";
}

std::string From(int64_t n) {
  return "bytes=" + std::to_string(n) + "-";
}

// What a restart finds: the first bytes of the track in its cache file, and the size the
// state file kept for it (none, the right one, or another one).
struct Leftover {
  int64_t bytes = 0;
  std::optional<int64_t> announced;
};

// What the test does while the run goes on; a long back-off makes every back-off a minute.
enum class During { kNothing, kLongBackOff, kPickZeroInBackOff, kPickZeroInSilentBody };

struct ResumeCase {
  const char* name;
  std::vector<json::Json> rules;    // added in order: the newest that matches applies
  std::vector<std::string> ranges;  // the Range of every media request ("" for none)
  bool whole = true;                // the file ends as the served body
  const char* logged = "";          // a line the case leaves in the log
  Leftover leftover;
  During during = During::kNothing;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
  *os << c.name;
}

class ResumeTest : public ::testing::TestWithParam<ResumeCase> {
 protected:
  void SetUp() override {
    // Untagged one-second audio: the track is exactly kWavSize bytes.
    emu.Post("/_control/config", {{"audio_seconds", 1}, {"audio_tags", false}});
    DriveOptions o = emu.Drive();
    o.timing.progressTick = std::chrono::milliseconds(50);
    // Back-off waits of milliseconds; a case that acts during one makes it long instead.
    const During during = GetParam().during;
    o.timing.retryBase = during == During::kPickZeroInBackOff || during == During::kLongBackOff
                             ? std::chrono::milliseconds(60000)
                             : std::chrono::milliseconds(5);
    d = std::make_unique<DriveFixture>(o);
    ASSERT_TRUE(d->fs().LoadSettings());
    served = emu.Track(kId);
    ASSERT_EQ(static_cast<int64_t>(served.size()), kWavSize);
    before = MediaRequests().size();
    pl = d->AddPlaylist("P", 10, {kId});
    auto track = pl->TracksSnapshot()->front();
    track->Srv = "3,7";
    track->FileFormat = "WAV";
  }

  std::string Cache() const { return d->storage() + "/" + kId; }

  std::vector<json::Json> MediaRequests() { return emu.Requests(std::string("/download/") + kId); }

  // The ranges asked for since the case began.
  std::vector<std::string> AskedRanges() {
    std::vector<std::string> out;
    auto all = MediaRequests();
    for (size_t i = before; i < all.size(); ++i) out.push_back(RangeOf(all[i]));
    return out;
  }

  Emulator emu;
  std::unique_ptr<DriveFixture> d;
  std::shared_ptr<zornPlaylistDir> pl;
  std::string served;
  size_t before = 0;
};

TEST_P(ResumeTest, EndsWithTheServedBytesAskingTheExpectedRanges) {
  const ResumeCase& c = GetParam();
  if (c.leftover.bytes > 0) {
    testing::WriteFile(Cache(), served.substr(0, static_cast<size_t>(c.leftover.bytes)));
    if (c.leftover.announced) {
      WriterLock lock(d->fs().saveMu);
      d->root().SizesCache[kId] = *c.leftover.announced;
    }
  }
  for (json::Json rule : c.rules) {
    rule["path"] = std::string("/download/") + kId;
    emu.AddRule(rule);
  }

  auto run = testing::StartRun(pl);
  if (c.during == During::kPickZeroInBackOff) {
    ASSERT_TRUE(d->WaitForLog("download retry 1/5 in "));
    ASSERT_TRUE(d->fs().ApplyCommandLine(R"({"download":"P","count":0})"));
  }
  if (c.during == During::kPickZeroInSilentBody) {
    ASSERT_TRUE(testing::WaitUntil([&] { return MediaRequests().size() > before; }));
    ASSERT_TRUE(d->fs().ApplyCommandLine(R"({"download":"P","count":0})"));
  }
  // A run that waits out a back-off of a minute would not end in time.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << d->LogText();

  EXPECT_EQ(AskedRanges(), c.ranges) << d->LogText();
  if (*c.logged) {
    EXPECT_NE(d->LogText().find(c.logged), std::string::npos) << d->LogText();
  }
  auto track = pl->TracksSnapshot()->empty() ? nullptr : pl->TracksSnapshot()->front();
  if (c.whole) {
    EXPECT_EQ(testing::ReadFile(Cache()), served) << "the cache holds the served bytes";
    EXPECT_EQ(track->HeadSize, kWavSize);
    EXPECT_NE(d->LogText().find(std::string("done download 0 <nil> ") + kId), std::string::npos);
    // Counted done once the file is whole.
    auto lines = testing::CollectUntil(*d, [](const ProgressLine& p) { return p.done == 1; });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().done, 1);
    return;
  }
  EXPECT_LT(FileSize(Cache()), kWavSize) << "a file not received whole is never whole";
  if (track) {
    EXPECT_EQ(track->HeadSize, 0);
  }
  if (c.during == During::kNothing) {
    // The row counts the track and never shows it done.
    auto lines = testing::CollectUntil(*d, [](const ProgressLine& p) { return p.count == 1; });
    ASSERT_FALSE(lines.empty());
    for (const auto& p : lines) EXPECT_EQ(p.done, 0);
  }
}

json::Json CutAfter(int64_t bytes, int times = 1) {
  return {{"drop_after_bytes", bytes}, {"times", times}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResumeTest,
    ::testing::Values(
        ResumeCase{"cut_at_30_percent_once",
                   {CutAfter(kThirty)},
                   {"", From(kThirty)},
                   true,
                   "download retry 1/5 at once: ",
                   {},
                   During::kNothing},
        ResumeCase{"three_cuts_in_a_row",
                   {CutAfter(40000, 3)},
                   {"", From(40000), From(80000), From(120000)},
                   true,
                   "download retry 3/5 at once: ",
                   {},
                   During::kNothing},
        // A try that received bytes does not wait out the back-off (a minute here): the
        // run would not end in time if it did.
        ResumeCase{"a_cut_after_bytes_is_continued_without_a_back_off",
                   {CutAfter(kThirty, 2)},
                   {"", From(kThirty), From(2 * kThirty)},
                   true,
                   "download retry 2/5 at once: ",
                   {},
                   During::kLongBackOff},
        // A host without range support answers 200 with the whole body: it replaces the
        // bytes kept, from zero.
        ResumeCase{"host_ignores_range",
                   {{{"ignore_range", true}}, CutAfter(kThirty)},
                   {"", From(kThirty)},
                   true,
                   "download resume not served, starting over",
                   {},
                   During::kNothing},
        // A Content-Range that names another total: nothing of it is kept, and the track is
        // asked for whole.
        ResumeCase{"wrong_total_in_content_range",
                   {{{"wrong_content_range", true}, {"times", 1}}, CutAfter(kThirty)},
                   {"", From(kThirty), ""},
                   true,
                   "download resume refused, starting over",
                   {},
                   During::kNothing},
        ResumeCase{"not_found_is_not_retried",
                   {{{"status", 404}}},
                   {""},
                   false,
                   "download status code: 404",
                   {},
                   During::kNothing},
        ResumeCase{"cancel_during_back_off",
                   {{{"status", 503}, {"times", 1}}},
                   {""},
                   false,
                   "ctx download stopped",
                   {},
                   During::kPickZeroInBackOff},
        // The host sends the head and then nothing for two minutes: the cancel does not
        // wait for it.
        ResumeCase{"cancel_during_a_silent_body",
                   {{{"body_delay_ms", 120000}}},
                   {""},
                   false,
                   "ctx download stopped",
                   {},
                   During::kPickZeroInSilentBody},
        // After a restart: bytes left by a killed transfer, with the size the state file kept.
        ResumeCase{"restart_continues_the_bytes_left",
                   {},
                   {From(kThirty)},
                   true,
                   "",
                   {kThirty, kWavSize},
                   During::kNothing},
        // Killed before the state file kept the size: the bytes cannot be trusted.
        ResumeCase{"restart_without_a_kept_size_starts_over",
                   {},
                   {""},
                   true,
                   "",
                   {kThirty, std::nullopt},
                   During::kNothing},
        // The size kept is not the host's now: the bytes belong to another body.
        ResumeCase{"restart_with_another_size_starts_over",
                   {},
                   {From(kThirty), ""},
                   true,
                   "download resume refused, starting over",
                   {kThirty, kWavSize + 1000},
                   During::kNothing},
        // A host that fails every try: five retries, then the track is left for the run
        // that comes back.
        ResumeCase{"every_try_fails_until_the_retries_run_out",
                   {{{"status", 503}}},
                   {"", "", "", "", "", ""},
                   false,
                   "download retry 5/5 in ",
                   {},
                   During::kNothing}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A transfer slower than the downloads' minimum rate gives up as stalled (and its retry
// continues the bytes it got); the stall limit is shortened for the test.
TEST(StalledDownloadTest, BelowTheMinimumRateIsGivenUpAndContinued) {
  Emulator emu;
  emu.Post("/_control/config", {{"audio_seconds", 1}, {"audio_tags", false}});
  DriveOptions o = emu.Drive();
  o.timing.stallLimit = std::chrono::milliseconds(1000);
  o.timing.retryBase = std::chrono::milliseconds(5);
  DriveFixture d(o);
  ASSERT_TRUE(d.fs().LoadSettings());
  auto pl = d.AddPlaylist("P", 10, {kId});
  auto track = pl->TracksSnapshot()->front();
  track->Srv = "3";
  track->FileFormat = "WAV";
  // 8 KiB/s: below the minimum of 16 KiB/s, though never silent.
  emu.AddRule(
      {{"path", std::string("/download/") + kId}, {"bytes_per_second", 8192}, {"times", 1}});
  ASSERT_TRUE(testing::RunToEnd(pl));
  auto requests = emu.Requests(std::string("/download/") + kId);
  ASSERT_EQ(requests.size(), 2u) << d.LogText();
  EXPECT_EQ(RangeOf(requests[0]), "");
  const std::string second = RangeOf(requests[1]);
  ASSERT_EQ(second.rfind("bytes=", 0), 0u) << second;
  EXPECT_GT(std::stoll(second.substr(6)), 0) << "the bytes of the slow try are kept";
  EXPECT_NE(d.LogText().find("download retry 1/5 at once: "), std::string::npos);
  EXPECT_EQ(track->HeadSize, kWavSize);
  EXPECT_EQ(FileSize(d.storage() + "/" + kId), kWavSize);
}

// A body longer than any track of its listing can be: refused at once when its length is
// announced, cut where it passes the limit when it is not. A host that sends such a body is
// not having a network hiccup, so neither is retried, and nothing of the body stays.
class OverLongDownloadTest : public ::testing::TestWithParam<bool> {};

TEST_P(OverLongDownloadTest, IsCutLoggedAndNotRetried) {
  const bool announced = GetParam();
  Emulator emu;
  // 100 s of WAV: about 17.6 MB, past the limit of a track listed at 1000 bytes (16 MiB).
  emu.Post("/_control/config", {{"audio_seconds", 100}, {"audio_tags", false}});
  DriveOptions o = emu.Drive();
  o.timing.retryBase = std::chrono::milliseconds(5);
  DriveFixture d(o);
  ASSERT_TRUE(d.fs().LoadSettings());
  auto pl = d.AddPlaylist("P", 10, {kId});
  auto track = pl->TracksSnapshot()->front();
  track->Srv = "3";
  track->FileFormat = "WAV";
  ASSERT_EQ(track->Sizebyte, 1000);
  if (!announced)
    emu.AddRule({{"path", std::string("/download/") + kId}, {"no_content_length", true}});
  ASSERT_TRUE(testing::RunToEnd(pl));

  const std::string log = d.LogText();
  EXPECT_NE(log.find(announced ? "download too long, refused: 100001 announces "
                               : "download longer than 16777216 bytes, cut: 100001"),
            std::string::npos)
      << log;
  EXPECT_EQ(emu.Requests(std::string("/download/") + kId).size(), 1u);
  EXPECT_EQ(log.find("download retry "), std::string::npos);
  EXPECT_EQ(log.find("done download 0 <nil>"), std::string::npos);
  EXPECT_LE(FileSize(d.storage() + "/" + kId), 0);
  EXPECT_EQ(track->HeadSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, OverLongDownloadTest, ::testing::Bool(),
                         [](const auto& caseInfo) {
                           return std::string(caseInfo.param ? "announced" : "not_announced");
                         });

}  // namespace
}  // namespace zorn
