// The endpoints and pages the front end uses, over real HTTPS against the binary.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace emu_test {
namespace {

using nlohmann::json;

// The polled key and the desktop key the browser page confirms: the MD5 hex of
// the polled key's first 16 characters (computed with md5sum).
constexpr const char* kBackendKey = "0123456789abcdef0123456789abcdef";
// Tests poll /api2/authByHash/ with kBackendKey and open /auth/desktop/ with kDesktopKey; the
// emulator has to connect the two.
constexpr const char* kDesktopKey = "4032af8d61035123906e58e067140cc5";

// Each test gets its own emulator process, so sign-ins and confirmations from one test do not
// carry over to the next.
class WebApi : public ::testing::Test {
 protected:
  // Asserting in SetUp stops the test at once if the emulator printed no valid ready line.
  void SetUp() override { ASSERT_TRUE(emu.ready()); }

  // Sends the fields as a multipart form, the way the desktop client posts to the API.
  Response Post(const std::string& path, Pairs fields) {
    Request request{.method = "POST", .ca_file = emu.ca_file()};
    request.multipart = std::move(fields);
    return Https(emu.api() + path, request);
  }
  Response Get(const std::string& url) { return Https(url, {.ca_file = emu.ca_file()}); }

  EmulatorProcess emu;
};

TEST_F(WebApi, SignInWithLoginOrEmailAndPassword) {
  struct Case {
    std::string login, pass;
    bool accepted;
  };
  // Both the login and the e-mail address sign in with the right password. Another user's
  // password, an empty password, an empty login and an unknown login are all refused.
  for (const Case& c : std::vector<Case>{{"demo", "demo-password", true},
                                         {"demo@zornet.localhost", "demo-password", true},
                                         {"second", "second-password", true},
                                         {"demo", "second-password", false},
                                         {"demo", "", false},
                                         {"", "", false},
                                         {"nobody", "demo-password", false}}) {
    const auto answer =
        Post("/api2/auth/", {{"login", c.login}, {"pass", c.pass}, {"device_type", "windows"}})
            .Json();
    if (c.accepted) {
      EXPECT_EQ(answer.value("status", ""), "ok") << c.login;
      EXPECT_FALSE(answer.value("token", "").empty());
    } else {
      // Every refusal must carry a message and must not carry a token.
      EXPECT_NE(answer.value("status", ""), "ok") << c.login;
      EXPECT_FALSE(answer.value("message", "").empty());
      EXPECT_FALSE(answer.contains("token"));
    }
  }
}

TEST_F(WebApi, UserInfoCarriesLoginAvatarAndStatusIcon) {
  const auto answer = Post("/api2/info/", {{"token", emu.token()}}).Json();
  const auto& info = answer.at("user_info");
  EXPECT_EQ(info.at("login"), "demo");
  // Both the avatar and the status icon link to pictures, and each link must serve a PNG with the
  // matching content type.
  for (const std::string& url :
       std::vector<std::string>{info.at("avatar").get<std::string>(),
                                info.at("status_new").at("icon").get<std::string>()}) {
    const auto picture = Get(url);
    EXPECT_EQ(picture.status, 200) << url;
    EXPECT_EQ(picture.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << url;
    EXPECT_EQ(picture.Header("content-type"), "image/png");
  }
  EXPECT_FALSE(Post("/api2/info/", {{"token", "wrong"}}).Json().contains("user_info"));
}

TEST_F(WebApi, DriveGuiGivesTheUsersFormat) {
  EXPECT_EQ(Post("/api2/zorn_drive_gui", {{"token", emu.token()}}).Json().value("format", ""),
            "flac");
  // The second user has no token in the ready line, so it signs in first to get one.
  const auto second = Post("/api2/auth/", {{"login", "second"}, {"pass", "second-password"}});
  const std::string token = second.Json().at("token");
  EXPECT_EQ(Post("/api2/zorn_drive_gui", {{"token", token}}).Json().value("format", ""), "320");
  EXPECT_FALSE(Post("/api2/zorn_drive_gui", {{"token", "wrong"}}).Json().contains("format"));
}

TEST_F(WebApi, PlaylistIndexListsTheUsersPlaylistsWithDecimalTexts) {
  const auto answer = Post("/api2/playlists/index?urlname=demo", {{"token", emu.token()}}).Json();
  ASSERT_EQ(answer.value("status", ""), "ok");
  const auto& playlists = answer.at("playlists");
  ASSERT_FALSE(playlists.empty());
  // Track counts and durations are sent as strings of decimal digits, not as JSON numbers.
  const std::regex decimal("[0-9]+");
  for (const auto& p : playlists) {
    EXPECT_TRUE(std::regex_match(p.at("count_track").get<std::string>(), decimal));
    EXPECT_TRUE(std::regex_match(p.at("duration").get<std::string>(), decimal));
    EXPECT_TRUE(p.at("category") == "own" || p.at("category") == "liked");
    const auto cover = Get(p.at("cover").get<std::string>());
    // substr(1, 3) skips the first signature byte, 0x89, and checks the letters "PNG".
    EXPECT_EQ(cover.body.substr(1, 3), "PNG");
  }
  // 100 tracks of the default 10 seconds.
  const auto big = std::find_if(playlists.begin(), playlists.end(),
                                [](const json& p) { return p.at("id") == "1001"; });
  ASSERT_NE(big, playlists.end());
  EXPECT_EQ(big->at("count_track"), "100");
  // 100 tracks of 10 seconds each give 1000 seconds.
  EXPECT_EQ(big->at("duration"), "1000");
  // Another user's name, or a bad token, is refused.
  EXPECT_NE(Post("/api2/playlists/index?urlname=second", {{"token", emu.token()}})
                .Json()
                .value("status", ""),
            "ok");
  EXPECT_NE(Post("/api2/playlists/index?urlname=demo", {{"token", "x"}}).Json().value("status", ""),
            "ok");
}

// Submits the first form of an HTML page as a browser would.
Response SubmitForm(const EmulatorProcess& emu, const std::string& page) {
  std::smatch action;
  // Only the first form's action is used; it is appended to the API host as a path.
  EXPECT_TRUE(std::regex_search(page, action, std::regex("<form[^>]*action=\"([^\"]+)\"")));
  std::string body;
  const std::regex input("<input([^>]*)>");
  // Every input on the page that has a name becomes name=value, and the pairs are joined with "&".
  // An input without a value attribute sends an empty value; values are sent as they appear in the
  // page.
  for (auto it = std::sregex_iterator(page.begin(), page.end(), input);
       it != std::sregex_iterator(); ++it) {
    const std::string attrs = (*it)[1];
    std::smatch name, value;
    if (!std::regex_search(attrs, name, std::regex("name=\"([^\"]*)\""))) continue;
    std::regex_search(attrs, value, std::regex("value=\"([^\"]*)\""));
    body += (body.empty() ? "" : "&") + name[1].str() + "=" + (value.empty() ? "" : value[1].str());
  }
  Request post{.method = "POST", .ca_file = emu.ca_file()};
  post.content_type = "application/x-www-form-urlencoded";
  post.body = body;
  return Https(emu.api() + action[1].str(), post);
}

TEST_F(WebApi, BrowserSignInSucceedsOnceThePageConfirmedTheDesktopKey) {
  const std::string poll = std::string("/api2/authByHash/") + kBackendKey;
  const auto before = Post(poll, {{"device_type", "windows"}}).Json();
  // Before the page is confirmed, polling must neither succeed nor hand out a token.
  EXPECT_NE(before.value("status", ""), "success");
  EXPECT_FALSE(before.contains("token"));

  const auto page = Get(emu.api() + "/auth/desktop/" + kDesktopKey);
  ASSERT_EQ(page.status, 200);
  // The form is submitted only with the values the page itself holds, so the page has to supply
  // everything the confirmation needs.
  const auto confirmed = SubmitForm(emu, page.body);
  EXPECT_EQ(confirmed.status, 200) << confirmed.body;

  // Polling with the desktop key itself gains nothing.
  EXPECT_NE(Post(std::string("/api2/authByHash/") + kDesktopKey, {{"device_type", "windows"}})
                .Json()
                .value("status", ""),
            "success");
  const auto after = Post(poll, {{"device_type", "windows"}}).Json();
  EXPECT_EQ(after.value("status", ""), "success");
  // The token handed out after confirmation is the demo user's own token.
  EXPECT_EQ(after.value("token", ""), emu.token());
}

TEST_F(WebApi, BrowserPageRefusesWrongCredentials) {
  Request post{.method = "POST", .ca_file = emu.ca_file()};
  post.content_type = "application/x-www-form-urlencoded";
  post.body = "login=demo&password=wrong";
  // A wrong password gives 403, and the poll that follows must still not succeed.
  EXPECT_EQ(Https(emu.api() + "/auth/desktop/" + kDesktopKey, post).status, 403);
  EXPECT_NE(Post(std::string("/api2/authByHash/") + kBackendKey, {{"device_type", "windows"}})
                .Json()
                .value("status", ""),
            "success");
}

TEST_F(WebApi, PagesOpenedInTheBrowserAreHtml) {
  for (const std::string& path :
       std::vector<std::string>{"/support/add", "/profileedit/services/drive",
                                std::string("/auth/desktop/") + kDesktopKey}) {
    const auto page = Get(emu.api() + path);
    EXPECT_EQ(page.status, 200) << path;
    // rfind with position 0 is a starts-with test, so a charset suffix after text/html is
    // accepted.
    EXPECT_EQ(page.Header("content-type").value_or("").rfind("text/html", 0), 0u) << path;
    EXPECT_NE(page.body.find("<html"), std::string::npos) << path;
  }
  // A key that could inject markup is refused rather than echoed.
  EXPECT_EQ(Get(emu.api() + "/auth/desktop/%3Cscript%3E").status, 404);
}

}  // namespace
}  // namespace emu_test
