// The real program against the emulator, for the settings answers after which it must not go
// on: the front end is told why, the log says so, the program ends with status 1, and the
// state file it started with is left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <string>

#include "drive_process.h"
#include "emulator_fixture.h"

namespace zorn {
namespace {

using namespace std::chrono_literals;
using testing::DriveProcess;
using testing::Emulator;

struct ExitCase {
  const char* name;
  const char* body;    // replaces the emulator's settings answer; null: the emulator answers
  const char* token;   // null: the demo token
  const char* notice;  // "SITE" stands for the emulator's site address
  const char* logged;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SettingsExitTest, NoticeThenFatalLogAndStatusOneWithStateFileUntouched) {
  const ExitCase& c = GetParam();
  Emulator emu;
  if (c.body) emu.AddRule({{"path", "/api2/zorn_drive_win"}, {"body", c.body}, {"status", 200}});
  DriveProcess p;
  emu.PointDriveAt(p.env);
  ASSERT_EQ(::mkdir(p.storageDir().c_str(), 0700), 0);
  const std::string state = R"({"Settings":{"uid":15,"format":"flac"}})";
  testing::WriteFile(p.storageDir() + "/playlists.json", state);
  p.Start({"-token", c.token ? c.token : emu.demoToken});

  const std::optional<std::string> notice = p.ReadLine(30s);
  ASSERT_TRUE(notice) << p.Log();
  std::string expected = c.notice;
  if (auto at = expected.find("SITE"); at != std::string::npos)
    expected.replace(at, 4, emu.siteAddress);
  EXPECT_EQ(*notice, expected);
  EXPECT_EQ(p.Wait(30s), 1) << p.Log();
  EXPECT_NE(p.Log().find(c.logged), std::string::npos) << p.Log();
  EXPECT_EQ(testing::ReadFile(p.storageDir() + "/playlists.json"), state);
}

INSTANTIATE_TEST_SUITE_P(
    Ending, SettingsExitTest,
    ::testing::Values(
        ExitCase{
            "must_update", "must_update", nullptr,
            R"({"message":"Version is outdated, please visit SITE to update","action":"close"})",
            "must update version"},
        ExitCase{"unknown_token", nullptr, "unknown-token-0000000000",
                 R"({"message":"Session expired, please login again","action":"relogin"})",
                 "token expired"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace zorn
