// Decoding of query strings, forms and cookies; the command line; rule
// matching; the MD5 of the browser sign-in.
#include "forms.h"

#include <gtest/gtest.h>

#include "control_state.h"
#include "options.h"
#include "web_api.h"

namespace emu {
namespace {

TEST(Forms, UrlEncodedPairsKeepOrderAndDecode) {
  // "&&" adds no field, "flag" without "=" gets an empty value, "%25" decodes to "%", and the
  // invalid "%zz" is kept literally.
  const FormFields fields =
      ParseUrlEncoded("z=1&a=%5B2%5D&&m=three+words&flag&e=&p=100%25&bad=%zz");
  const FormFields expected = {{"z", "1"}, {"a", "[2]"},  {"m", "three words"}, {"flag", ""},
                               {"e", ""},  {"p", "100%"}, {"bad", "%zz"}};
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(FieldValue(fields, "m"), "three words");
  EXPECT_EQ(FieldValue(fields, "missing"), std::nullopt);
  // With false, "+" stays a plus sign while "%2B" still decodes. A truncated escape such as "%4"
  // is kept as it is.
  EXPECT_EQ(PercentDecode("a+b%2B", false), "a+b+");
  EXPECT_EQ(PercentDecode("%4", true), "%4");
}

TEST(Forms, CookieValueFindsTheNamedCookie) {
  EXPECT_EQ(CookieValue("token=abc", "token"), "abc");
  // Spaces around the name and the value are trimmed. The name must match whole, so "mytoken" does
  // not count.
  EXPECT_EQ(CookieValue("a=1; token = abc ; b=2", "token"), "abc");
  EXPECT_EQ(CookieValue("mytoken=abc", "token"), std::nullopt);
  EXPECT_EQ(CookieValue("", "token"), std::nullopt);
}

TEST(Forms, HtmlEscapeNeutralisesMarkup) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(Forms, ParseIntegerIsStrict) {
  EXPECT_EQ(ParseInteger("3"), 3);
  EXPECT_EQ(ParseInteger("-2"), -2);
  // Rejected: the empty string, trailing text, a leading space, a plus sign, a decimal point and a
  // value too large for the result type.
  for (const char* bad : {"", "3a", " 3", "3.0", "+3", "99999999999999999999"})
    EXPECT_EQ(ParseInteger(bad), std::nullopt) << bad;
}

TEST(Options, CommandLineForms) {
  const auto full =
      ParseOptions({"--listen", "127.0.0.1:0", "--state-dir", "/tmp/x", "--data=d.json",
                    "--min-version", "4", "--audio-seconds=30", "--big-tracks"});
  ASSERT_TRUE(full.options) << full.error;
  EXPECT_EQ(full.options->listen_host, "127.0.0.1");
  EXPECT_EQ(full.options->port, 0);
  EXPECT_EQ(full.options->state_dir, "/tmp/x");
  EXPECT_EQ(full.options->data_file, "d.json");
  EXPECT_EQ(full.options->min_version, 4);
  EXPECT_EQ(full.options->audio_seconds, 30);
  EXPECT_TRUE(full.options->big_tracks);
  // An IPv6 host is written in brackets, which are removed from listen_host.
  const auto v6 = ParseOptions({"--listen=[::1]:8443", "--state-dir", "s"});
  ASSERT_TRUE(v6.options);
  EXPECT_EQ(v6.options->listen_host, "::1");
  EXPECT_EQ(v6.options->port, 8443);
  // Each input has one fault: no --state-dir, --state-dir with no value, --listen without a port,
  // port 70000, zero audio seconds, or an unknown option.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--listen", "127.0.0.1:0"},
                                             {"--state-dir"},
                                             {"--state-dir", "s", "--listen", "host"},
                                             {"--state-dir", "s", "--listen", "h:70000"},
                                             {"--state-dir", "s", "--audio-seconds", "0"},
                                             {"--state-dir", "s", "--frobnicate"}}) {
    const auto r = ParseOptions(bad);
    EXPECT_FALSE(r.options);
    EXPECT_FALSE(r.error.empty());
  }
  // --help sets the flag even without --state-dir.
  EXPECT_TRUE(ParseOptions({"--help"}).help);
}

TEST(Rules, MatchByExactPathPrefixHostAndMethod) {
  ControlRule exact;
  exact.path = "/api2/auth/";
  EXPECT_TRUE(exact.Matches("POST", "localhost", "/api2/auth/"));
  // A path without "*" must match exactly, so a longer path fails.
  EXPECT_FALSE(exact.Matches("POST", "localhost", "/api2/auth/x"));
  ControlRule prefix;
  prefix.path = "/download/*";
  prefix.host = "n3.zornet.localhost";
  prefix.method = "GET";
  EXPECT_TRUE(prefix.Matches("GET", "n3.zornet.localhost", "/download/1"));
  EXPECT_FALSE(prefix.Matches("GET", "n7.zornet.localhost", "/download/1"));
  EXPECT_FALSE(prefix.Matches("HEAD", "n3.zornet.localhost", "/download/1"));
  // The prefix includes the slash before "*", so "/downloads" does not match.
  EXPECT_FALSE(prefix.Matches("GET", "n3.zornet.localhost", "/downloads"));
}

TEST(Rules, NewestMatchingRuleWinsAndCountedRulesExpire) {
  ControlState control;
  ControlRule always;
  always.path = "/x";
  always.status = 500;
  ControlRule twice = always;
  twice.status = 503;
  twice.remaining = 2;
  control.AddRule(always);
  control.AddRule(twice);
  // The newer rule is tried first. After its two uses it expires, the older unlimited rule
  // answers, and a path with no rule gives nullopt.
  EXPECT_EQ(control.TakeRule("GET", "h", "/x")->status, 503);
  EXPECT_EQ(control.TakeRule("GET", "h", "/x")->status, 503);
  EXPECT_EQ(control.TakeRule("GET", "h", "/x")->status, 500);
  EXPECT_EQ(control.TakeRule("GET", "h", "/y"), std::nullopt);
}

TEST(SignIn, Md5HexMatchesKnownDigests) {
  // The empty-string digest is the standard MD5 test value.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("0123456789abcdef"), "4032af8d61035123906e58e067140cc5");
}

}  // namespace
}  // namespace emu
