// The settings request against the emulator over HTTPS: what is stored, what is refused,
// and the answers after which the service must not go on.
#include "sync/settings.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <ostream>
#include <thread>

#include "service_calls_support.h"

namespace zorn {
namespace {

using testing::ClosingServer;
using testing::DriveFixture;
using testing::DriveOptions;
using testing::Emulator;
using testing::RefusingPort;
using testing::TransportCase;

// Builds a fresh settings object and publishes it as the root's current settings. The pointer is
// returned so that a test can later compare identity and tell whether a load replaced the object
// or left it alone.
std::shared_ptr<const UserSettings> Store(DriveFixture& d, int64_t uid, std::string format) {
  auto s = std::make_shared<UserSettings>();
  s->Uid = uid;
  s->Format = std::move(format);
  d.root().Settings.store(s);
  return s;
}

// Adds an emulator rule that answers the settings path with `body` and `status`; the status is 200
// unless given. Every settings request in this file goes to that path.
void ReplaceSettingsAnswer(Emulator& emu, const std::string& body, int status = 200) {
  emu.AddRule({{"path", "/api2/zorn_drive_win"}, {"body", body}, {"status", status}});
}

// Uses the emulator's own answer: the uid is the one the emulator ties to its demo token, and the
// format is flac.
TEST(SettingsTest, EmulatorAnswerIsStoredAndRequestCarriesTokenAndVersion) {
  Emulator emu;
  DriveFixture d(emu.Drive());
  ASSERT_TRUE(d.fs().LoadSettings());
  auto settings = d.root().Settings.load();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->Uid, testing::UidOfToken(emu, emu.demoToken));
  EXPECT_NE(settings->Uid, 0);
  EXPECT_EQ(settings->Format, "flac");

  auto requests = testing::ServiceRequests(emu);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/api2/zorn_drive_win");
  // The query holds exactly two parameters, token first and then the fixed version 3.
  EXPECT_EQ(requests[0]["query"], "token=" + emu.demoToken + "&version=3");
  EXPECT_EQ(requests[0]["body_size"], 0);
}

// Answers after which LoadSettings returns. `storedUid` 0 means no stored settings.
struct AnswerCase {
  const char* name;
  const char* body;
  int status;
  int64_t storedUid;
  // The value LoadSettings is expected to return.
  bool accepted;
  int64_t uid;         // expected when accepted
  const char* format;  // expected when accepted
  // False only where the answer's uid differs from the stored one: the playlist catalogue of the
  // stored user is dropped.
  bool catalogueKept;
};

// Test names and failure messages show the case by its name.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Stored settings use the format "wav". An accepted answer is told apart by pointer identity
// rather than by format, because the letter-case case also expects "wav".
TEST_P(SettingsAnswerTest, StoresOrRefusesAndKeepsOrDropsCatalogue) {
  const AnswerCase& c = GetParam();
  Emulator emu;
  ReplaceSettingsAnswer(emu, c.body, c.status);
  DriveFixture d(emu.Drive());
  std::shared_ptr<const UserSettings> stored;
  // With storedUid 0 nothing is stored, so `stored` stays null. A refused first load then leaves
  // the settings null.
  if (c.storedUid != 0) stored = Store(d, c.storedUid, "wav");
  auto playlist = d.AddPlaylist("31", 20, {"t1"});

  EXPECT_EQ(d.fs().LoadSettings(), c.accepted);

  auto now = d.root().Settings.load();
  if (c.accepted) {
    ASSERT_TRUE(now);
    // Settings are compared as pointers: acceptance must publish a new object.
    EXPECT_NE(now, stored) << "settings are replaced whole, never changed in place";
    EXPECT_EQ(now->Uid, c.uid);
    EXPECT_EQ(now->Format, c.format);
    EXPECT_EQ(d.LogText().find("settings json err"), std::string::npos);
  } else {
    EXPECT_EQ(now, stored) << "a refused answer leaves the stored settings";
    EXPECT_NE(d.LogText().find("settings json err"), std::string::npos);
  }
  // A null list, and an empty snapshot, mean the catalogue was cleared.
  auto list = d.root().Playlists.Playlists.load();
  if (c.catalogueKept) {
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(), playlist);
    EXPECT_TRUE(playlist->Download);
  } else {
    EXPECT_FALSE(list) << "another user's catalogue must be absent";
    EXPECT_TRUE(d.root().Playlists.Snapshot()->empty());
  }
  EXPECT_TRUE(d.TakeOutputLines().empty()) << "no notice for an answer that is not fatal";
}

// Cases traced: "other_user" stores uid 7 and receives uid 15, so the answer is accepted and the
// catalogue dropped. A 500 status with a decodable body still counts. Keys match regardless of
// letter case, and unknown keys are ignored. A missing format stays empty. "must_update" padded
// with whitespace or quoted as JSON text is only refused here, unlike the exact text in the ending
// cases.
INSTANTIATE_TEST_SUITE_P(
    Answers, SettingsAnswerTest,
    ::testing::Values(
        AnswerCase{"same_user", R"({"uid":15,"format":"flac"})", 200, 15, true, 15, "flac", true},
        AnswerCase{"other_user", R"({"uid":15,"format":"flac"})", 200, 7, true, 15, "flac", false},
        AnswerCase{"first_load", R"({"uid":15,"format":"flac"})", 200, 0, true, 15, "flac", true},
        AnswerCase{"status_500_valid_body", R"({"uid":15,"format":"mp3"})", 500, 15, true, 15,
                   "mp3", true},
        AnswerCase{"unknown_keys_and_letter_case", R"({"UID":15,"Format":"wav","avatar":[1]})", 200,
                   15, true, 15, "wav", true},
        AnswerCase{"format_missing_stays_empty", R"({"uid":15})", 200, 15, true, 15, "", true},
        AnswerCase{"must_update_with_line_end", "must_update\n", 200, 7, false, 0, "", true},
        AnswerCase{"must_update_after_space", " must_update", 200, 7, false, 0, "", true},
        AnswerCase{"must_update_as_json_text", R"("must_update")", 200, 7, false, 0, "", true},
        AnswerCase{"html_error_page",
                   "<html><head><title>502 Bad Gateway</title></head><body></body></html>", 502, 7,
                   false, 0, "", true},
        AnswerCase{"wrong_typed_uid", R"({"uid":"15","format":"flac"})", 200, 7, false, 0, "",
                   true},
        AnswerCase{"array", R"([{"uid":15}])", 200, 7, false, 0, "", true},
        AnswerCase{"empty_body_without_stored", "", 200, 0, false, 0, "", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// No answer or a broken one: false, nothing stored, nothing decoded.
class SettingsTransportTest : public ::testing::TestWithParam<TransportCase> {};

// Each case picks its server by name. The token is a distinctive string so that the check below
// can show it never reaches the log, even in a failure message.
TEST_P(SettingsTransportTest, FailureIsLoggedAndReturnsFalse) {
  const std::string name = GetParam().name;
  // Only the dropped-body case starts an emulator, so the object is optional.
  std::optional<Emulator> emu;
  RefusingPort refusing;
  ClosingServer closing;
  DriveOptions options;
  options.token = "settings-secret-token-4711";
  if (name == "refused") {
    options.apiHost = refusing.Address();
  } else if (name == "closed_before_answer") {
    options.apiHost = closing.Address();
  } else {
    emu.emplace();
    // The emulator's options replace the whole set, which is why the token is set again.
    options = emu->Drive();
    options.token = "settings-secret-token-4711";
    // A head promising 400 bytes, then the connection ends after 10 of them.
    emu->AddRule({{"path", "/api2/zorn_drive_win"},
                  {"body", R"({"uid":15,"format":"flac","pad":")" + std::string(360, 'x') + "\"}"},
                  {"drop_after_bytes", 10}});
  }
  DriveFixture d(options);
  auto stored = Store(d, 7, "wav");

  EXPECT_FALSE(d.fs().LoadSettings());
  // A transport failure keeps the very same stored object.
  EXPECT_EQ(d.root().Settings.load(), stored);
  const std::string log = d.LogText();
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
  // Nothing was decoded, so no decode error is logged.
  EXPECT_EQ(log.find("settings json err"), std::string::npos) << log;
  EXPECT_EQ(log.find(options.token), std::string::npos) << log;
  EXPECT_TRUE(d.TakeOutputLines().empty());
}

// A refused or closed connection logs "cannot load settings". A body cut short after the head logs
// "cannot read settings".
INSTANTIATE_TEST_SUITE_P(Failures, SettingsTransportTest,
                         ::testing::Values(TransportCase{"refused", "cannot load settings"},
                                           TransportCase{"closed_before_answer",
                                                         "cannot load settings"},
                                           TransportCase{"body_dropped", "cannot read settings"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Answers after which the service must not go on; the caller (LoadSettings) tells the
// front end and ends the process, which the process tests check with the real program.
struct EndingCase {
  const char* name;
  const char* body;   // replaces the emulator's answer; null: the emulator answers itself
  const char* token;  // null: the demo token
  int minVersion;     // 0: the emulator's default
  // The value FetchSettings must return for this answer.
  SettingsAnswer answer;
};

// Test names and failure messages show the case by its name.
void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsEndingTest : public ::testing::TestWithParam<EndingCase> {};

// FetchSettings is called directly, not LoadSettings, so the process is not ended. The test then
// checks that settings, playlists, output and the state file are all as they were.
TEST_P(SettingsEndingTest, IsToldApartWithNothingStoredSentOrWritten) {
  const EndingCase& c = GetParam();
  Emulator emu;
  if (c.body) ReplaceSettingsAnswer(emu, c.body);
  // Raising the emulator's minimum version to 4 puts it above the version 3 the request sends, so
  // the emulator itself answers with a must-update.
  if (c.minVersion) emu.Post("/_control/config", {{"min_version", c.minVersion}});
  DriveOptions options = emu.Drive();
  if (c.token) options.token = c.token;
  DriveFixture d(options);
  auto stored = Store(d, 15, "flac");
  d.AddPlaylist("31", 20, {"t1"});
  // The state is saved first so the file exists. Comparing its bytes afterwards shows that the
  // fetch wrote nothing.
  ASSERT_TRUE(d.fs().SaveToDisk().ok());
  const std::string stateBefore = testing::ReadFile(d.fs().StatePath());
  ASSERT_FALSE(stateBefore.empty());

  EXPECT_EQ(FetchSettings(d.fs(), d.fs().TaskContext()), c.answer);

  EXPECT_EQ(d.root().Settings.load(), stored);
  EXPECT_EQ(d.root().Playlists.Snapshot()->size(), 1u);
  EXPECT_TRUE(d.TakeOutputLines().empty());
  EXPECT_EQ(d.LogText().find(options.token), std::string::npos) << d.LogText();
  EXPECT_EQ(testing::ReadFile(d.fs().StatePath()), stateBefore);
}

// Only the exact text "must_update" or the emulator's version check give kMustUpdate. A missing
// uid, a uid of 0, a JSON null body or a token the emulator does not know give kExpired.
INSTANTIATE_TEST_SUITE_P(
    Ending, SettingsEndingTest,
    ::testing::Values(
        EndingCase{"must_update_exactly", "must_update", nullptr, 0, SettingsAnswer::kMustUpdate},
        EndingCase{"emulator_minimum_version_above_3", nullptr, nullptr, 4,
                   SettingsAnswer::kMustUpdate},
        EndingCase{"uid_missing", R"({"format":"mp3"})", nullptr, 0, SettingsAnswer::kExpired},
        EndingCase{"uid_zero", R"({"uid":0,"format":"flac"})", nullptr, 0,
                   SettingsAnswer::kExpired},
        EndingCase{"null_body", "null", nullptr, 0, SettingsAnswer::kExpired},
        EndingCase{"emulator_unknown_token", nullptr, "unknown-token-0000000000", 0,
                   SettingsAnswer::kExpired}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A stop of the service ends a settings request that the service leaves unanswered: the
// test takes the connection itself and never answers.
TEST(SettingsStopTest, StopEndsAnUnansweredRequest) {
  int port = 0;
  // Port 0 asks for any free port; BindLoopback writes the chosen one into `port`.
  UniqueFd listener = testing::BindLoopback(&port);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  DriveOptions options;
  options.apiHost = testing::LoopbackAddress(port);
  // A ten-minute limit keeps the request from timing out during the test, so only the stop can end
  // it.
  options.timing.settingsLimit = std::chrono::minutes(10);
  DriveFixture d(options);
  UniqueFd held;
  // The stopper accepts the connection and keeps it open without answering. Only then does it stop
  // the tasks, so the request is already waiting when the stop arrives.
  std::thread stopper([&] {
    held.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    d.fs().StopTasks();
  });
  // A request ended by the stop counts as a failure, not as an ending answer.
  EXPECT_EQ(FetchSettings(d.fs(), d.fs().TaskContext()), SettingsAnswer::kFailed);
  stopper.join();
  // A valid descriptor shows that the connection was really accepted before the stop.
  EXPECT_TRUE(held) << "the request reached the server";
  EXPECT_NE(d.LogText().find("cannot load settings"), std::string::npos) << d.LogText();
}

}  // namespace
}  // namespace zorn
