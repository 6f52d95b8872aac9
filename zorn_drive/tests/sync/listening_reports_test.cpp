// The listening-report task against the emulator: which entries count as a listen, the
// report form, failed and slow answers, and the state file written after each cycle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <thread>

#include "emulator_fixture.h"
#include "sync_helpers.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::WaitUntil;

// The emulator and a drive fixture with a short report cycle. A cycle ends the reports
// it started at the next tick, so the period leaves a loaded machine time to answer.
class Reports {
 public:
  explicit Reports(std::chrono::milliseconds period = 1000ms,
                   std::chrono::milliseconds deadline = 1000ms) {
    DriveOptions o = emu.Drive();
    o.timing.reportPeriod = period;
    o.timing.reportDeadline = deadline;
    o.timing.saveDelay = 100ms;
    d = std::make_unique<DriveFixture>(o);
  }
  void Add(const std::string& id, int64_t total, int64_t readed, TimePoint time,
           std::chrono::milliseconds span) {
    WriterLock lock(d->fs().saveMu);
    d->root().Played[id] =
        std::make_shared<playTime>(playTime{id, time, time + span, total, readed});
  }

  // The report task, stopped with the drive when the test ends.
  void Start() {
    ASSERT_TRUE(d->fs().Spawn([fs = &d->fs()] { fs->SendChunks(); }).ok());
  }

  std::optional<playTime> Entry(const std::string& id) {
    ReaderLock lock(d->fs().saveMu);
    auto it = d->root().Played.find(id);
    if (it == d->root().Played.end()) return std::nullopt;
    return *it->second;
  }

  // Track ids of the reports the emulator accepted, in order.
  std::vector<std::string> Reported() {
    std::vector<std::string> ids;
    for (const auto& r : emu.Get("/_control/reports")) ids.push_back(r.value("track", ""));
    return ids;
  }

  Emulator emu;
  std::unique_ptr<DriveFixture> d;
};

TimePoint MinuteAgo() {
  return std::chrono::system_clock::now() - 60s;
}

enum class Outcome { kReported, kReset, kKept };

struct RuleCase {
  const char* id;
  int64_t total;
  int64_t readed;
  std::chrono::milliseconds span;
  Outcome outcome;
};

// One table: every entry goes through the same cycles.
const RuleCase kRules[] = {
    {"100001", 1000, 300, 60s, Outcome::kKept},      // exactly 30 percent: not a listen
    {"100002", 1000, 301, 60s, Outcome::kReported},  // above 30 percent
    {"100003", 10'000'000, 4'000'000, 45s, Outcome::kReported},
    {"100004", 10'000'000, 4'000'000, 10s, Outcome::kReset},  // read too fast
    {"100005", 1000, 500, 30s, Outcome::kReported},           // exactly the listening time
    {"100006", 1000, 500, 29'999ms, Outcome::kReset},
    {"100007", 0, 10, 30s, Outcome::kReported},  // size unknown when the reads began
    {"100008", 0, 10, 5s, Outcome::kReset},
    {"100009", 0, 0, 60s, Outcome::kKept},  // nothing read at all
    {"100010", 1000, 0, 60s, Outcome::kKept},
};

TEST(ListeningReportTest, RatioAndSpanRulesDecideEachEntry) {
  Reports r;
  const TimePoint start = MinuteAgo();
  for (const auto& c : kRules) r.Add(c.id, c.total, c.readed, start, c.span);
  r.Start();

  std::set<std::string> expected;
  for (const auto& c : kRules)
    if (c.outcome == Outcome::kReported) expected.insert(c.id);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& id : expected)
      if (r.Entry(id)) return false;
    return true;
  })) << r.d->LogText();
  const std::vector<std::string> reported = r.Reported();
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), expected);
  EXPECT_EQ(reported.size(), expected.size()) << "each listen reported once\n" << r.d->LogText();

  for (const auto& c : kRules) {
    const auto e = r.Entry(c.id);
    switch (c.outcome) {
      case Outcome::kReported:
        EXPECT_FALSE(e) << c.id;
        EXPECT_NE(r.d->LogText().find(std::string("played: {TrackId:") + c.id), std::string::npos)
            << c.id;
        EXPECT_NE(r.d->LogText().find(std::string("chunk ") + c.id + " sent ok"), std::string::npos)
            << c.id;
        break;
      case Outcome::kReset:
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(e->Readed, 0) << c.id;
        EXPECT_EQ(e->Total, c.total) << c.id;
        EXPECT_GT(e->Time, start + 50s) << c.id;  // the span starts anew
        EXPECT_EQ(e->Time, e->LastAccess) << c.id;
        break;
      case Outcome::kKept:
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(e->Readed, c.readed) << c.id;
        EXPECT_EQ(e->Time, start) << c.id;
        EXPECT_EQ(e->LastAccess, start + c.span) << c.id;
        break;
    }
  }
  EXPECT_GE(testing::CountInLog(*r.d, "Reset listen bytes"), 3u);
  EXPECT_EQ(r.d->LogText().find(r.emu.demoToken), std::string::npos);
}

TEST(ListeningReportTest, FormIsUrlEncodedInKeyOrderWithTimeOfDay) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Reports r;
  std::tm utc{};
  utc.tm_year = 2024 - 1900;
  utc.tm_mon = 4;
  utc.tm_mday = 6;
  utc.tm_hour = 7;
  utc.tm_min = 8;
  utc.tm_sec = 9;
  const TimePoint time = std::chrono::system_clock::from_time_t(::timegm(&utc));
  r.Add("100001", 100, 50, time, 40s);
  r.Start();
  ASSERT_TRUE(WaitUntil([&] { return !r.Entry("100001"); })) << r.d->LogText();

  auto requests = r.emu.Requests("/player/chunks");
  ASSERT_EQ(requests.size(), 1u);
  const json::Json& req = requests[0];
  EXPECT_EQ(req.value("method", ""), "POST");
  EXPECT_EQ(req.value("query", ""), "token=" + r.emu.demoToken);
  EXPECT_EQ(req.value("content_type", ""), "application/x-www-form-urlencoded");
  const json::Json form = req["form"];
  const std::vector<std::pair<std::string, std::string>> want = {
      {"chunks[0][auto]", "false"},
      {"chunks[0][commit]", "true"},
      {"chunks[0][playlist]", "zorn_drive_win"},
      {"chunks[0][start]", "0"},
      {"chunks[0][stop]", "1"},
      {"chunks[0][tm]", "07:08:09"},
      {"chunks[0][track]", "100001"}};
  ASSERT_EQ(form.size(), want.size()) << form.dump();
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(form[i][0].get<std::string>(), want[i].first);
    EXPECT_EQ(form[i][1].get<std::string>(), want[i].second);
  }
  // Brackets and colons travel percent-encoded: the body has exactly this length.
  const std::string encoded =
      "chunks%5B0%5D%5Bauto%5D=false&chunks%5B0%5D%5Bcommit%5D=true&"
      "chunks%5B0%5D%5Bplaylist%5D=zorn_drive_win&chunks%5B0%5D%5Bstart%5D=0&"
      "chunks%5B0%5D%5Bstop%5D=1&chunks%5B0%5D%5Btm%5D=07%3A08%3A09&"
      "chunks%5B0%5D%5Btrack%5D=100001";
  EXPECT_EQ(req.value("body_size", 0u), encoded.size());
  auto reports = r.emu.Get("/_control/reports");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value("login", ""), "demo");
  EXPECT_EQ(reports[0].value("tm", ""), "07:08:09");
}

struct AnswerCase {
  const char* name;
  json::Json rule;  // for the first report only
  const char* logged;
  size_t requests;  // until the entry is gone
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ReportAnswerTest, FailedReportStaysAndIsSentAgainNextCycle) {
  const AnswerCase& c = GetParam();
  Reports r;
  json::Json rule = c.rule;
  rule["path"] = "/player/chunks";
  rule["times"] = 1;
  r.emu.AddRule(rule);
  r.Add("100001", 100, 50, MinuteAgo(), 40s);
  r.Start();
  ASSERT_TRUE(WaitUntil([&] { return !r.Entry("100001"); })) << r.d->LogText();
  const std::string log = r.d->LogText();
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  EXPECT_EQ(r.emu.Requests("/player/chunks").size(), c.requests);
  if (c.requests > 1) {
    const size_t failed = log.find("chunk 100001 is not sent");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(failed, log.find("chunk 100001 sent ok"));
  }
  EXPECT_EQ(testing::CountInLog(*r.d, "chunk 100001 sent ok"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReportAnswerTest,
    ::testing::Values(AnswerCase{"status_not_ok",
                                 {{"body", R"({"status":"error","listened":[3,4]})"},
                                  {"content_type", "application/json"}},
                                 "js err resp: {Status:error Listened:[3 4]}",
                                 2},
                      AnswerCase{"not_json", {{"body", "<html>busy</html>"}}, "js err: ", 2},
                      AnswerCase{
                          "status_of_wrong_type", {{"body", R"({"status":1})"}}, "js err: ", 2},
                      AnswerCase{"http_error_code_with_ok_body",
                                 {{"status", 502}, {"body", R"({"status":"ok"})"}},
                                 "chunk 100001 sent ok",
                                 1},
                      AnswerCase{"answer_too_late", {{"head_delay_ms", 2000}}, "http err: ", 2}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// An entry whose report is still on its way is not reported again by the next cycle.
TEST(ListeningReportTest, EntryInFlightIsNotReportedAgain) {
  // Every answer comes after the next tick; the cycle deadline is far away, so the tick
  // is what ends each report.
  Reports r(/*period=*/300ms, /*deadline=*/5000ms);
  r.emu.AddRule({{"path", "/player/chunks"}, {"head_delay_ms", 450}});
  r.Add("100001", 100, 50, MinuteAgo(), 40s);
  r.Start();
  ASSERT_TRUE(WaitUntil([&] { return testing::CountInLog(*r.d, "played: ") >= 4; }, 20000))
      << r.d->LogText();
  int inFlight = 0;
  int most = 0;
  for (const auto& line : testing::LogLines(*r.d)) {
    if (line.find("played: {TrackId:100001") != std::string::npos) ++inFlight;
    if (line.find("chunk 100001 is not sent") != std::string::npos ||
        line.find("chunk 100001 sent ok") != std::string::npos)
      --inFlight;
    most = std::max(most, inFlight);
  }
  EXPECT_EQ(most, 1) << r.d->LogText();
  EXPECT_NE(r.d->LogText().find("http err: "), std::string::npos);
  EXPECT_TRUE(r.Entry("100001"));
}

TEST(ListeningReportTest, StateFileIsWrittenAfterEveryCycle) {
  Reports r(300ms, 300ms);
  r.Add("100001", 1000, 300, MinuteAgo(), 60s);  // stays: exactly 30 percent
  r.Start();
  const std::string path = r.d->fs().StatePath();
  ASSERT_TRUE(WaitUntil([&] { return testing::Exists(path); }));
  ASSERT_TRUE(
      WaitUntil([&] { return testing::ReadFile(path).find("\"100001\"") != std::string::npos; }));
  json::Json saved = json::Json::parse(testing::ReadFile(path), nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["played"]["100001"].value("readed", int64_t{-1}), 300);
  // Gone again, it comes back with the next cycle.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return testing::Exists(path); }, 5000));
}

TEST(ListeningReportTest, ReadsThroughTheDriveReachTheTableAndAreReported) {
  Reports r(300ms, 300ms);
  auto pl = r.d->AddPlaylist("P", 10, {"100001"});
  auto track = pl->TracksSnapshot()->at(0);
  testing::WriteFile(r.d->storage() + "/100001", std::string(1000, 'x'));
  track->HeadSize = 1000;
  r.Start();
  std::string buf(100, '\0');
  binding::FileInfo fi("\\01. P\\000. x.mp3");
  auto read = [&](int64_t offset) {
    return track->ReadFile(Context(), fi, std::span<char>(buf), offset).bytes;
  };
  // 20 percent: not a listen yet, so the entry stays as the reads made it.
  EXPECT_EQ(read(0), 100u);
  EXPECT_EQ(read(100), 100u);
  ASSERT_TRUE(WaitUntil([&] {
    auto e = r.Entry("100001");
    return e && e->Readed == 200;
  })) << r.d->LogText();
  auto e = r.Entry("100001");
  EXPECT_EQ(e->Total, 1000);
  EXPECT_GE(e->LastAccess, e->Time);
  std::this_thread::sleep_for(700ms);  // two cycles
  EXPECT_EQ(r.Entry("100001")->Readed, 200);
  // 40 percent read within a moment is too fast for a listen: the span starts again.
  EXPECT_EQ(read(200), 100u);
  EXPECT_EQ(read(300), 100u);
  EXPECT_TRUE(r.d->WaitForLog("Reset listen bytes"));
  EXPECT_TRUE(WaitUntil([&] {
    auto now = r.Entry("100001");
    return now && now->Readed == 0;
  }));
  EXPECT_TRUE(r.Reported().empty());
}

// A paused sync starts no transfer, but what is read from the cache is still listening:
// its reports go out as ever.
TEST(ListeningReportTest, ReportsGoOutWhileTheSyncIsPaused) {
  Reports r(300ms, 300ms);
  auto pl = r.d->AddPlaylist("P", 10, {"100002"});
  auto track = pl->TracksSnapshot()->at(0);
  testing::WriteFile(r.d->storage() + "/100002", std::string(1000, 'x'));
  track->HeadSize = 1000;
  r.d->fs().SetSyncPause(PauseReason::kUser, true);
  r.Start();
  std::string buf(400, '\0');
  ASSERT_EQ(
      track->ReadFile(Context(), binding::FileInfo("\\01. P\\000. x.mp3"), std::span<char>(buf), 0)
          .bytes,
      400u);
  // Read long enough ago to be a listen: the entry's span is set back by a minute.
  ASSERT_TRUE(WaitUntil([&] { return r.Entry("100002").has_value(); }));
  r.Add("100002", 1000, 400, MinuteAgo(), 60s);
  EXPECT_TRUE(WaitUntil([&] { return r.Reported() == std::vector<std::string>{"100002"}; }))
      << r.d->LogText();
  EXPECT_TRUE(r.d->fs().SyncPaused());
}

}  // namespace
}  // namespace zorn
