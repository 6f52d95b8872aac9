// The log's protection of what it writes (the token cut out of every line, texts from the
// service escaped) and the hand-over of the token through the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/log.h"
#include "base/platform.h"
#include "drive_fixture.h"

namespace zorn {
namespace {

using testing::DriveFixture;
using testing::DriveOptions;

// `name` labels the instance in test output. `escaped` is what both Escaped and Excerpt must
// return for `text`.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class EscapedTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapedTest, ControlCharactersBecomeVisibleEscapes) {
  EXPECT_EQ(log::Escaped(GetParam().text), GetParam().escaped);
  // These texts are all short enough that Excerpt, with its default length, gives the same result
  // as Escaped.
  EXPECT_EQ(log::Excerpt(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapedTest,
    ::testing::Values(EscapeCase{"plain", "plain text ёлка", "plain text ёлка"},
                      EscapeCase{"line_end", "a\nb\r\n", "a\\nb\\r\\n"},
                      EscapeCase{"tab_escape_delete", std::string("\t\x1b[1m\x7f\0", 7),
                                 "\\t\\x1b[1m\\x7f\\x00"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ExcerptTest, LongTextIsCutThenEscaped) {
  // Three bytes "ab\n" are kept, and the newline is then escaped, so escapes do not count toward
  // the cut. The suffix gives the full length, 7 bytes.
  EXPECT_EQ(log::Excerpt("ab\ncdef", 3), "ab\\n... (7 bytes)");
}

TEST(LogLineTest, TokenIsCutAndControlCharactersButLineEndsEscaped) {
  DriveOptions options;
  options.token = "tok-log-line-secret-81";
  DriveFixture d(options);
  // The token goes in as an argument and comes out as [redacted]. The argument's carriage return
  // and escape sequence come out as visible escapes.
  ZLOG("GET https://h/api2/tracks/&token={}&count=5: {}", options.token, "bad\r\x1b[2Kok");
  ZLOG("two\nlines");
  const std::string log = d.LogText();
  EXPECT_NE(log.find("GET https://h/api2/tracks/&token=[redacted]&count=5: bad\\r\\x1b[2Kok\n"),
            std::string::npos)
      << log;
  // The newline written into the format is kept as a real line break.
  EXPECT_NE(log.find(": two\nlines\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(options.token), std::string::npos);
}

TEST(EnvironmentSecretTest, IsTakenOnceAndLeavesTheEnvironment) {
  ::setenv("ZORN_TEST_SECRET", "env-secret-value", 1);
  EXPECT_EQ(platform::TakeEnvironmentSecret("ZORN_TEST_SECRET"), "env-secret-value");
  EXPECT_EQ(::getenv("ZORN_TEST_SECRET"), nullptr);
  EXPECT_EQ(platform::TakeEnvironmentSecret("ZORN_TEST_SECRET"), "");
}

}  // namespace
}  // namespace zorn
