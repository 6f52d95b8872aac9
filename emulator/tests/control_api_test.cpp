// The test-control API: rules that change answers, the request log, run-time
// data changes and the reset.
#include <gtest/gtest.h>

#include "test_support.h"

namespace emu_test {
namespace {

using nlohmann::json;

// Each test gets a new ControlApi object and so its own EmulatorProcess; rules, logs and data
// changes made in one test never reach another. SetUp aborts the test if the process never became
// ready.
class ControlApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emu.ready()); }

  // Posts the rule JSON to the control endpoint and returns the parsed answer; callers read its
  // "status" field, which is "ok" only for an accepted rule.
  json AddRule(const json& rule) { return Control(emu, "POST", "/_control/rules", rule); }
  // Version 3 with the demo token gets the real settings JSON, so any other body or status here
  // comes from a rule.
  Response Settings() {
    return Https(emu.api() + "/api2/zorn_drive_win?token=" + emu.token() + "&version=3",
                 {.ca_file = emu.ca_file()});
  }
  // The 20-second default leaves room for the delayed and throttled answers; the cookie is how the
  // download endpoint finds the user.
  Response Track(long timeout_ms = 20000) {
    Request request{.ca_file = emu.ca_file(), .timeout_ms = timeout_ms};
    request.headers = {{"Cookie", "token=" + emu.token()}};
    return Https(emu.media(3) + "/download/100001?user=1015&format=wav&country-code=RU", request);
  }

  // The body bytes the emulator counts as sent for `path`.
  size_t SentFor(const std::string& path) {
    // A path that has never been served is absent from the map and counts as 0, so a reading taken
    // before the first download is still a valid baseline.
    const json sent = Control(emu, "GET", "/_control/sent");
    return sent.contains(path) ? sent.at(path).get<size_t>() : 0;
  }

  // One second of audio keeps tracks short, and the throttle test's sample arithmetic assumes
  // exactly one second.
  EmulatorProcess emu{{"--audio-seconds", "1"}};
};

TEST_F(ControlApi, StatusAndBodyCanBeReplaced) {
  struct Case {
    json rule;
    long status;
    std::string body;
  };
  // Each case is the rule's fields, then the expected status and body. The body can be a string, a
  // JSON value or base64. A JSON body comes back with its keys sorted ("format" before "uid"). The
  // base64 form carries bytes that are not valid UTF-8, and the expected body is those bytes.
  const std::vector<Case> cases = {
      {{{"status", 500}}, 500, R"({"format":"flac","uid":1015})"},  // the real body kept
      {{{"body", "must_update\n"}}, 200, "must_update\n"},
      {{{"body", "<html><body>Bad gateway</body></html>"},
        {"status", 502},
        {"content_type", "text/html"}},
       502,
       "<html><body>Bad gateway</body></html>"},
      {{{"body", json{{"uid", "fifteen"}, {"format", 3}}}}, 200, R"({"format":3,"uid":"fifteen"})"},
      {{{"body_base64", "Af8gZ2FyYmFnZQ=="}}, 200, "\x01\xff garbage"},  // not UTF-8
  };
  for (const auto& c : cases) {
    json rule = c.rule;
    // The path is set here so that every case targets the settings endpoint.
    rule["path"] = "/api2/zorn_drive_win";
    // ASSERT stops the loop at a refused rule; the checks that follow would otherwise only test
    // the real answer.
    ASSERT_EQ(AddRule(rule).value("status", ""), "ok") << rule.dump();
    const auto r = Settings();
    EXPECT_EQ(r.status, c.status) << rule.dump();
    EXPECT_EQ(r.body, c.body) << rule.dump();
    // Without this DELETE a rule with no "times" would stay in force, and the check after the loop
    // would not see the real answer.
    Control(emu, "DELETE", "/_control/rules");
  }
  EXPECT_EQ(Settings().body, R"({"format":"flac","uid":1015})");
}

TEST_F(ControlApi, RuleForTheNextRequestsOnlyThenTheRealAnswer) {
  // times 2 lets the rule answer two requests and then remove itself. The third request gets the
  // real JSON, and the rule list is empty afterwards.
  AddRule({{"path", "/api2/zorn_drive_win"}, {"body", "must_update"}, {"times", 2}});
  EXPECT_EQ(Settings().body, "must_update");
  EXPECT_EQ(Settings().body, "must_update");
  EXPECT_EQ(Settings().Json().value("uid", 0), 1015);
  EXPECT_TRUE(Control(emu, "GET", "/_control/rules").empty());
}

TEST_F(ControlApi, RulesMatchByPrefixHostAndMethod) {
  AddRule({{"path", "/download/*"}, {"host", "n7.zornet.localhost"}, {"status", 503}});
  AddRule({{"path", "/api2/zorn_drive_win"}, {"method", "POST"}, {"status", 503}});
  EXPECT_EQ(Track().status, 200);     // n3, not n7
  EXPECT_EQ(Settings().status, 200);  // GET, not POST
  Request request{.ca_file = emu.ca_file()};
  request.headers = {{"Cookie", "token=" + emu.token()}};
  // Host 7 matches every field of the first rule, so here the 503 does apply.
  EXPECT_EQ(Https(emu.media(7) + "/download/100001?user=1015&format=wav", request).status, 503);
}

TEST_F(ControlApi, DropMidBodyCutsTheConnectionAfterTheAnnouncedHead) {
  // With no "times" the rule stays. The head still goes out, then the connection is closed after
  // 1000 body bytes, so curl reports a partial file while the status stays 200.
  AddRule({{"path", "/download/*"}, {"drop_after_bytes", 1000}});
  const auto r = Track();
  EXPECT_EQ(r.curl_code, 18);  // CURLE_PARTIAL_FILE
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 1000u);
  // value_or("0") turns a missing header into a failed comparison. Content-Length announces the
  // whole file, which is larger than the 1000 bytes received.
  EXPECT_GT(std::stoul(r.Header("content-length").value_or("0")), 1000u);
}

// The faults a resuming client meets: a ranged answer cut short, a host that ignores Range,
// and a Content-Range with the wrong total.
TEST_F(ControlApi, RangedTrackAnswersAndTheirFaults) {
  // The uncut download is the reference for every slice and for the total in each Content-Range.
  const auto full = Track();
  ASSERT_EQ(full.status, 200);
  const std::string total = std::to_string(full.body.size());
  // Range strings are given as "A-" or "A-B", and the lambda sends the same download request as
  // Track.
  auto ranged = [&](const std::string& range) {
    Request request{.ca_file = emu.ca_file(), .range = range};
    request.headers = {{"Cookie", "token=" + emu.token()}};
    return Https(emu.media(3) + "/download/100001?user=1015&format=wav&country-code=RU", request);
  };

  // Cut 1000 bytes after the asked start, for the first request only.
  AddRule({{"path", "/download/*"}, {"drop_after_bytes", 1000}, {"times", 1}});
  // The drop counts from the asked start, so exactly bytes 5000 to 5999 arrive under a 206 head.
  const auto cut = ranged("5000-");
  EXPECT_EQ(cut.curl_code, 18);  // CURLE_PARTIAL_FILE
  EXPECT_EQ(cut.status, 206);
  EXPECT_EQ(cut.body, full.body.substr(5000, 1000));
  // The times-1 rule is used up, so the repeat gets the whole rest. For a 100000-byte file the
  // header would be "bytes 5000-99999/100000".
  const auto whole_rest = ranged("5000-");
  EXPECT_EQ(whole_rest.curl_code, 0);
  EXPECT_EQ(whole_rest.body, full.body.substr(5000));
  EXPECT_EQ(whole_rest.Header("content-range"),
            "bytes 5000-" + std::to_string(full.body.size() - 1) + "/" + total);

  // The answer is 200 with the whole file and neither range header, as from a host without range
  // support.
  AddRule({{"path", "/download/*"}, {"ignore_range", true}, {"times", 1}});
  const auto ignored = ranged("5000-");
  EXPECT_EQ(ignored.status, 200);
  EXPECT_EQ(ignored.body, full.body);
  EXPECT_FALSE(ignored.Header("content-range"));
  EXPECT_FALSE(ignored.Header("accept-ranges"));

  // The body is the right slice, but the total in Content-Range is one more than the real size.
  AddRule({{"path", "/download/*"}, {"wrong_content_range", true}, {"times", 1}});
  const auto wrong = ranged("5000-5999");
  EXPECT_EQ(wrong.status, 206);
  EXPECT_EQ(wrong.body, full.body.substr(5000, 1000));
  EXPECT_EQ(wrong.Header("content-range"),
            "bytes 5000-5999/" + std::to_string(full.body.size() + 1));

  // Both rules leave a request without Range alone.
  AddRule({{"path", "/download/*"}, {"wrong_content_range", true}, {"ignore_range", true}});
  // This rule has no "times", so it is still in force; checking twice shows it stays without
  // effect on plain requests.
  EXPECT_EQ(Track().body, full.body);
  EXPECT_EQ(Track().status, 200);
  // Only this rule is listed, because the three times-1 rules were each consumed by one request;
  // both flags are kept on it.
  const auto listed = Control(emu, "GET", "/_control/rules");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("ignore_range"), true);
  EXPECT_EQ(listed[0].at("wrong_content_range"), true);
}

// A read that fetches one piece of a track asks for a closed range ("bytes=A-B"); every
// fault a rule gives applies to it as to an open one.
TEST_F(ControlApi, ClosedRangesMeetEveryFaultRule) {
  const auto full = Track();
  ASSERT_EQ(full.status, 200);
  const size_t size = full.body.size();
  // 65536-69631 is 4096 bytes (69631 − 65536 + 1). It lies inside the file only if the file has
  // more than 69632 bytes, hence this check.
  ASSERT_GT(size, 70000u);
  const std::string piece = "65536-69631";
  const std::string asked = full.body.substr(65536, 4096);
  struct Case {
    const char* name;
    json rule;  // empty: no rule
    int status;
    std::string body;
    std::optional<std::string> contentRange;
    int curlCode;
  };
  // Every case keeps the real total in Content-Range except "wrong range", which uses size + 1.
  // "cut" keeps the 206 head but delivers the first 1000 bytes with curl code 18. "slow" at 40000
  // B/s takes about 0.1 s for 4096 bytes.
  const std::vector<Case> cases = {
      {"plain", json(), 206, asked, "bytes " + piece + "/" + std::to_string(size), 0},
      {"slow",
       {{"bytes_per_second", 40000}},
       206,
       asked,
       "bytes " + piece + "/" + std::to_string(size),
       0},
      {"cut",
       {{"drop_after_bytes", 1000}},
       206,
       asked.substr(0, 1000),
       "bytes " + piece + "/" + std::to_string(size),
       18},
      {"ignores ranges", {{"ignore_range", true}}, 200, full.body, std::nullopt, 0},
      {"wrong range",
       {{"wrong_content_range", true}},
       206,
       asked,
       "bytes " + piece + "/" + std::to_string(size + 1),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null rule ("plain") adds nothing, which keeps the empty-list check at the end of the loop
    // valid.
    if (!c.rule.is_null()) {
      json rule = c.rule;
      rule["path"] = "/download/*";
      // times 1 removes each rule after its one request, so one case cannot leak into the next.
      rule["times"] = 1;
      AddRule(rule);
    }
    Request request{.ca_file = emu.ca_file(), .range = piece};
    request.headers = {{"Cookie", "token=" + emu.token()}};
    // Reading the count before each request leaves only this request's bytes in the difference:
    // 1000 for "cut" and the whole file for "ignores ranges".
    const auto sentBefore = SentFor("/download/100001");
    const auto r =
        Https(emu.media(3) + "/download/100001?user=1015&format=wav&country-code=RU", request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.curl_code, c.curlCode);
    EXPECT_EQ(r.body, c.body);
    // What the host counts as sent is what it handed to the connection.
    EXPECT_EQ(SentFor("/download/100001") - sentBefore, c.body.size());
    EXPECT_EQ(r.Header("content-range"), c.contentRange);
    EXPECT_TRUE(Control(emu, "GET", "/_control/rules").empty()) << "the rule was used once";
  }
}

TEST_F(ControlApi, NoContentLengthStillDeliversTheWholeBody) {
  const auto full = Track();
  // The reference body is taken before the rule exists.
  AddRule({{"path", "/download/*"}, {"no_content_length", true}});
  const auto r = Track();
  // Without Content-Length the body runs to the end of the connection; curl code 0 and the whole
  // body show that nothing was lost.
  EXPECT_EQ(r.curl_code, 0);
  EXPECT_FALSE(r.Header("content-length"));
  EXPECT_EQ(r.body, full.body);
  // This rule is for another path, so the download rule above does not affect it.
  // no_content_length also applies to a replaced body.
  AddRule({{"path", "/api2/zorn_drive_win"}, {"no_content_length", true}, {"body", "must_update"}});
  const auto settings = Settings();
  EXPECT_FALSE(settings.Header("content-length"));
  EXPECT_EQ(settings.body, "must_update");
}

TEST_F(ControlApi, HeadDelayHoldsTheAnswerHead) {
  AddRule({{"path", "/api2/zorn_drive_win"}, {"head_delay_ms", 400}});
  const auto r = Settings();
  EXPECT_EQ(r.status, 200);
  // seconds_to_head measures the wait before the status line and headers arrive.
  EXPECT_GE(r.seconds_to_head, 0.4);
  // A client limit shorter than the delay sees a time-out (the 2-second rule).
  AddRule({{"path", "/api2/zorn_drive_win"}, {"head_delay_ms", 3000}});
  // The 500 ms limit is well below the 3000 ms delay. The rule has no token condition, so the "x"
  // token still gets the delay.
  Request limited{.ca_file = emu.ca_file(), .timeout_ms = 500};
  EXPECT_EQ(Https(emu.api() + "/api2/zorn_drive_win?token=x&version=3", limited).curl_code,
            28);  // CURLE_OPERATION_TIMEDOUT
}

TEST_F(ControlApi, BodyDelayAndThrottleSpreadTheBodyOverTime) {
  // The body is held 300 ms after the head, then sent at 200000 bytes per second.
  AddRule({{"path", "/download/*"}, {"body_delay_ms", 300}, {"bytes_per_second", 200000}});
  const auto r = Track();
  ASSERT_EQ(r.curl_code, 0);
  // One second of WAV, after its header and tags: the samples end the file.
  const std::size_t samples = 44100u * 4u;
  ASSERT_GT(r.body.size(), 44u + samples);
  // In a WAV file the 4-byte "data" id and its 4-byte size come just before the samples, so they
  // start at size − samples − 8.
  EXPECT_EQ(r.body.substr(r.body.size() - samples - 8, 4), "data");
  // Head first, then at least the delay plus size / rate.
  EXPECT_GE(r.seconds_total - r.seconds_to_head,
            0.3 + static_cast<double>(r.body.size()) / 200000 - 0.05);
}

TEST_F(ControlApi, RequestLogKeepsMultipartAndUrlencodedFieldsInOrder) {
  Request multipart{.method = "POST", .ca_file = emu.ca_file()};
  multipart.multipart = Pairs{{"login", "demo"}, {"pass", "x y"}, {"device_type", "windows"}};
  multipart.headers = {{"User-Agent", "ZornetDrive/1.0 (Windows)"}};
  // The answers are ignored; only what the log records matters.
  Https(emu.api() + "/api2/auth/", multipart);
  Request form{.method = "POST", .ca_file = emu.ca_file()};
  form.content_type = "application/x-www-form-urlencoded";
  form.body = "z=1&a=%5B2%5D&m=three+words";
  Https(emu.api() + "/player/chunks?token=t", form);
  Settings();

  const auto log = Control(emu, "GET", "/_control/requests");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].at("method"), "POST");
  EXPECT_EQ(log[0].at("path"), "/api2/auth/");
  // The API host is logged as localhost with the emulator's port.
  EXPECT_EQ(log[0].at("host"), "localhost:" + std::to_string(emu.port()));
  // Multipart fields are logged as [name, value] pairs in the order sent. The space in "x y" is
  // kept unchanged.
  EXPECT_EQ(log[0].at("form"),
            json::parse(R"([["login","demo"],["pass","x y"],["device_type","windows"]])"));
  bool agent_seen = false;
  // Headers are logged as [name, value] pairs, so the User-Agent is searched for among them.
  for (const auto& h : log[0].at("headers"))
    agent_seen |= h.at(0) == "User-Agent" && h.at(1) == "ZornetDrive/1.0 (Windows)";
  EXPECT_TRUE(agent_seen);
  // The urlencoded body is decoded ("%5B2%5D" to "[2]", "+" to a space) but keeps the sent order
  // z, a, m.
  EXPECT_EQ(log[1].at("form"), json::parse(R"([["z","1"],["a","[2]"],["m","three words"]])"));
  EXPECT_EQ(log[1].at("query"), "token=t");
  EXPECT_EQ(log[2].at("query"), "token=" + emu.token() + "&version=3");
  // Only entries after a sequence number, and only one path.
  const auto later = Control(
      emu, "GET", "/_control/requests?after=" + std::to_string(log[1].at("seq").get<int>()));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].at("path"), "/api2/zorn_drive_win");
  EXPECT_EQ(Control(emu, "GET", "/_control/requests?path=/api2/auth/").size(), 1u);
  // Control calls themselves are not logged.
  EXPECT_EQ(Control(emu, "GET", "/_control/requests").size(), 3u);
}

TEST_F(ControlApi, RequestLogIsBounded) {
  // 2100 requests are 100 over the 2000-entry cap. Each version value is distinct, so the
  // surviving entries can be identified.
  for (int i = 0; i < 2100; ++i)
    Https(emu.api() + "/api2/zorn_drive_win?version=" + std::to_string(i),
          {.ca_file = emu.ca_file()});
  const auto log = Control(emu, "GET", "/_control/requests");
  ASSERT_EQ(log.size(), 2000u);
  // The last entry is the newest request.
  EXPECT_EQ(log.back().at("query"), "version=2099");  // the oldest went first
}

TEST_F(ControlApi, DataChangesAtRunTime) {
  // Posting to the user replaces uid and format; Settings then shows the new values.
  EXPECT_EQ(Control(emu, "POST", "/_control/users/demo", {{"uid", 7}, {"format", "320"}})
                .value("status", ""),
            "ok");
  EXPECT_EQ(Settings().Json(), json({{"uid", 7}, {"format", "320"}}));
  // A minimum of 4 makes the version-3 Settings request get must_update.
  Control(emu, "POST", "/_control/config", {{"min_version", 4}});
  EXPECT_EQ(Settings().body, "must_update");
  // The track list follows the given order, so 100005 comes first.
  Control(emu, "POST", "/_control/playlists/1001", {{"tracks", {"100005", "100001"}}});
  const auto list =
      Https(emu.api() + "/api2/playlists/tracks/?id=1001&token=" + emu.token() + "&count=10",
            {.ca_file = emu.ca_file()})
          .Json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), "100005");
  // A change that breaks the data set is refused and changes nothing.
  const auto refused = Control(emu, "POST", "/_control/playlists/1001", {{"tracks", {"nope"}}});
  EXPECT_NE(refused.value("status", ""), "ok");
  // The entry at index 1 still holds the two tracks set above.
  EXPECT_EQ(Control(emu, "GET", "/_control/data").at("playlists")[1].at("tracks").size(), 2u);

  // Reset empties the log and undoes every data change. Settings again returns JSON, so the
  // minimum version is back as well, and the playlist has its 100 tracks again.
  Control(emu, "POST", "/_control/reset");
  EXPECT_TRUE(Control(emu, "GET", "/_control/requests").empty());
  EXPECT_EQ(Settings().Json(), json({{"uid", 1015}, {"format", "flac"}}));
  EXPECT_EQ(Control(emu, "GET", "/_control/data").at("playlists")[1].at("tracks").size(), 100u);
}

TEST_F(ControlApi, ResetClearsRulesLogAndReports) {
  AddRule({{"path", "/api2/zorn_drive_win"}, {"status", 500}});
  // This request is answered 500 by the rule and logged; the reset must then clear both.
  Settings();
  Control(emu, "POST", "/_control/reset");
  EXPECT_TRUE(Control(emu, "GET", "/_control/rules").empty());
  EXPECT_TRUE(Control(emu, "GET", "/_control/requests").empty());
  EXPECT_EQ(Settings().status, 200);
}

TEST_F(ControlApi, BadRulesAreRefused) {
  // Each rule fails one check: no path, a path without a leading "/", status 42, a negative delay,
  // times 0, and a status given as a string.
  for (const json& rule :
       {json{{"status", 500}}, json{{"path", "nope"}}, json{{"path", "/x"}, {"status", 42}},
        json{{"path", "/x"}, {"head_delay_ms", -1}}, json{{"path", "/x"}, {"times", 0}},
        json{{"path", "/x"}, {"status", "500"}}}) {
    EXPECT_NE(AddRule(rule).value("status", ""), "ok") << rule.dump();
  }
  // A refused rule is not stored, even partly.
  EXPECT_TRUE(Control(emu, "GET", "/_control/rules").empty());
}

TEST_F(ControlApi, ConfirmSignsInWithoutThePage) {
  // The confirmed key is the string that the forms test shows as Md5Hex("0123456789abcdef"). It is
  // marked for the other user's login; the poll then sends a 32-character hash.
  Control(emu, "POST", "/_control/confirm/4032af8d61035123906e58e067140cc5", {{"login", "second"}});
  Request poll{.method = "POST", .ca_file = emu.ca_file()};
  poll.multipart = Pairs{{"device_type", "windows"}};
  const auto answer =
      Https(emu.api() + "/api2/authByHash/0123456789abcdef0123456789abcdef", poll).Json();
  EXPECT_EQ(answer.value("status", ""), "success");
  // A token unlike the demo token shows the sign-in went to the confirmed login.
  EXPECT_NE(answer.value("token", ""), emu.token());  // the second user's
  EXPECT_FALSE(answer.value("token", "").empty());
}

}  // namespace
}  // namespace emu_test
