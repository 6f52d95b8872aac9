// How requests are named in error texts: without their query, and with no secret left.
#include "http/curl/request_address.h"

#include <gtest/gtest.h>

namespace zorn::http {
namespace {

TEST(CheckAddress, NamesTheRequestWithoutQueryOrFragment) {
  Result<CheckedAddress> a =
      CheckAddress("https://localhost:4431/api2/playlists/?token=abcdefgh12345&count=20#top");
  ASSERT_TRUE(a.ok()) << a.status().ToString();
  EXPECT_EQ(a->redacted, "https://localhost:4431/api2/playlists/");
  EXPECT_EQ(a->query, "token=abcdefgh12345&count=20");
}

TEST(CheckAddress, RefusesWhatLibcurlMustNotFetch) {
  for (const char* url : {"", "localhost/x", "ftp://host/x", "file:///etc/passwd",
                          "https://user:secret@host/x", "http://host/x?token=secret"}) {
    Result<CheckedAddress> a = CheckAddress(url);
    ASSERT_FALSE(a.ok()) << url;
    EXPECT_EQ(a.status().code(), Status::Code::kInvalidArgument) << url;
    EXPECT_EQ(a.status().message().find("secret"), std::string::npos);
  }
}

TEST(Redact, RemovesQueryCookieAndLongParameterValues) {
  Request req{Method::kGet,
              "https://n3.zornet.localhost/download/7?user=15&format=mp3&token=T0KEN-abcdefgh",
              {{"Cookie", "token=C00KIE-abcdefgh; other=xy"}, {"Accept", "text/plain"}},
              ""};
  Result<CheckedAddress> a = CheckAddress(req.url);
  ASSERT_TRUE(a.ok());
  std::string text =
      "failed for user=15&format=mp3&token=T0KEN-abcdefgh, then T0KEN-abcdefgh alone, cookie "
      "C00KIE-abcdefgh and whole token=C00KIE-abcdefgh; other=xy, format mp3, user 15";
  std::string redacted = Redact(text, SecretsOf(a.value(), req));
  EXPECT_EQ(redacted,
            "failed for [redacted], then [redacted] alone, cookie [redacted] and whole "
            "[redacted], format mp3, user 15");
}

// "&token=..." appended to a path without "?" stays in the path, which errors name.
TEST(Redact, RemovesParameterValuesJoinedToThePath) {
  Request req{Method::kGet, "https://host/api2/tracks/&token=T0KEN-abcdefgh&count=5", {}, ""};
  Result<CheckedAddress> a = CheckAddress(req.url);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->query, "");
  EXPECT_EQ(Redact("GET " + a->redacted + ": failed", SecretsOf(a.value(), req)),
            "GET https://host/api2/tracks/&token=[redacted]&count=5: failed");
}

TEST(Redact, ASecretInsideAnotherGoesWhole) {
  EXPECT_EQ(Redact("key=abcdefghij!", {"abcdefgh", "key=abcdefghij"}), "[redacted]!");
  EXPECT_EQ(Redact("nothing here", {}), "nothing here");
  EXPECT_EQ(Redact("aaaa", {"a"}), "[redacted][redacted][redacted][redacted]");
}

}  // namespace
}  // namespace zorn::http
