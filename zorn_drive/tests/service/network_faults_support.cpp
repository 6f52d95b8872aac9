/*
 * Builds, for each pair of service call and fault, the emulator rule that makes that fault, and a
 * bench that resets the emulator, installs the rule and starts a drive fixture with short timing
 * limits. ReadDemoFacts reads the demo user's data once per test, and the bench uses those facts
 * to shape huge and wrong-typed answers. The constructor's order matters: reset, one-second audio,
 * media bytes, the rule (which encodes garbage_ and hugeMedia_), then the drive. MediaBody gives
 * the bytes a download should have stored, and StartReportTask runs the report loop on that drive.
 */
#include "network_faults_support.h"

#include <random>
#include <stdexcept>

namespace zorn::testing {
namespace {

// 4 MiB, the size of the padding in huge answers and error pages and of the random media body.
constexpr size_t kHugeSize = 4 * 1024 * 1024;

}  // namespace

// These names become gtest parameter and case names, so they must stay letters, digits and
// underscores; "unknown" is reached only for a value outside the enumerators.
const char* EndpointName(Endpoint e) {
  switch (e) {
    case Endpoint::kSettings:
      return "settings";
    case Endpoint::kCatalogue:
      return "catalogue";
    case Endpoint::kTrackList:
      return "track_list";
    case Endpoint::kDownload:
      return "download";
    case Endpoint::kReport:
      return "report";
  }
  return "unknown";
}

namespace {

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kNone:
      return "none";
    case Fault::kRefused:
      return "refused";
    case Fault::kDroppedMidBody:
      return "dropped_mid_body";
    case Fault::kDroppedWithoutLength:
      return "dropped_without_length";
    case Fault::kSlowHead:
      return "slow_head";
    case Fault::kSlowBody:
      return "slow_body";
    case Fault::kStalledHead:
      return "stalled_head";
    case Fault::kStalledBody:
      return "stalled_body";
    case Fault::kHtmlErrorPage:
      return "html_error_page";
    case Fault::kHugeErrorPage:
      return "huge_error_page";
    case Fault::kGarbage:
      return "garbage";
    case Fault::kWrongTypedJson:
      return "wrong_typed_json";
    case Fault::kHugeBody:
      return "huge_body";
    case Fault::kNoContentLength:
      return "no_content_length";
    case Fault::kStatus500ValidBody:
      return "status_500_valid_body";
  }
  return "unknown";
}

// The request path the rule matches; the download path carries the same track id as kMediaTrack.
const char* PathOf(Endpoint e) {
  switch (e) {
    case Endpoint::kSettings:
      return "/api2/zorn_drive_win";
    case Endpoint::kCatalogue:
      return "/api2/playlists/";
    case Endpoint::kTrackList:
      return kTrackListPath;
    case Endpoint::kDownload:
      return "/download/100001";
    case Endpoint::kReport:
      return "/player/chunks";
  }
  return "/";
}

// Only settings and report get a time limit on the bench (kSettingsLimit, kReportDeadline), so
// slow faults on them wait kBeyondLimitMs (2500) and on the others only kSlowMs (700).
bool HasLimit(Endpoint e) {
  return e == Endpoint::kSettings || e == Endpoint::kReport;
}

// Standard Base64 with '=' padding, needed because a rule carries binary bodies inside JSON; for
// example "ab" gives v = 0x616200, digits 24, 22, 8, so "YWI=".
std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Testing i + 2 < size rather than i < size - 2 takes whole three-byte groups without unsigned
  // underflow on inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Bytes that are neither UTF-8 nor JSON: NULs, stray continuation bytes, 0xFF.
std::string RandomBytes(size_t n, uint32_t seed) {
  // A fixed seed makes the bytes repeat from run to run, so a failing case can be replayed.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  // The first two bytes are forced to 0xFF and NUL so the result is never valid UTF-8 or JSON
  // whatever the seed gives; n must be at least 2 (callers pass 600 and kHugeSize).
  out[0] = '\xFF';
  out[1] = '\0';
  return out;
}

}  // namespace

// Takes uid, format and catalogue ids from the user whose login is the emulator's demo login, then
// the first five tracks of playlist "1001"; throws when any of these is missing, so a changed data
// set fails at once rather than in every case.
DemoFacts ReadDemoFacts(Emulator& emu) {
  DemoFacts f;
  json::Json data = emu.Get("/_control/data");
  for (const auto& user : data["users"]) {
    if (user.value("login", "") != emu.demoLogin) continue;
    f.uid = user.value("uid", int64_t{0});
    f.format = user.value("format", "");
    for (const auto& pl : user["playlists"]) f.catalogue.push_back(pl.value("id", ""));
  }
  f.playlist = "1001";
  for (const auto& pl : data["playlists"]) {
    if (pl.value("id", "") != f.playlist) continue;
    for (const auto& t : pl["tracks"]) {
      if (f.tracks.size() == 5) break;
      f.tracks.push_back(t.get<std::string>());
    }
  }
  if (f.uid == 0 || f.catalogue.empty() || f.tracks.size() != 5)
    throw std::runtime_error("the emulator's demo data is not as expected");
  return f;
}

namespace {

// A good answer of several MiB: the usual fields and one unknown key that carries the bulk.
json::Json HugeAnswer(Endpoint e, const DemoFacts& demo) {
  // Each huge answer keeps the fields of a good one and hides the 4 MiB pad in an extra key (in
  // the first track's lyrics for a track list); the download yields null because its huge body is
  // hugeMedia_.
  const std::string pad(kHugeSize, 'x');
  switch (e) {
    case Endpoint::kSettings:
      return {{"uid", demo.uid}, {"format", demo.format}, {"pad", pad}};
    case Endpoint::kCatalogue: {
      json::Json playlists = json::Json::array();
      for (const auto& id : demo.catalogue)
        playlists.push_back({{"id", id},
                             {"name", "Huge " + id},
                             {"owner.name", "demo"},
                             {"category", "own"},
                             {"playlist", std::string(kTrackListPath) + "?id=" + id}});
      return {{"status", "ok"}, {"message", ""}, {"playlists", playlists}, {"pad", pad}};
    }
    case Endpoint::kTrackList: {
      json::Json tracks = json::Json::array();
      for (const auto& id : demo.tracks) tracks.push_back({{"id", id}, {"srv", "3"}});
      tracks[0]["lyrics"] = pad;
      return tracks;
    }
    case Endpoint::kReport:
      return {{"status", "ok"}, {"listened", {100001}}, {"pad", pad}};
    case Endpoint::kDownload:
      break;
  }
  return nullptr;
}

// Each answer swaps field types: uid as a string, status as a number, playlists and listened as
// strings, and the track list as an object instead of an array.
json::Json WrongTypedAnswer(Endpoint e, const DemoFacts& demo) {
  switch (e) {
    case Endpoint::kSettings:
      return {{"uid", std::to_string(demo.uid)}, {"format", demo.format}};
    case Endpoint::kCatalogue:
      return {{"status", 5}, {"playlists", "none"}};
    case Endpoint::kTrackList:
      return {{"tracks", {{{"id", demo.tracks[0]}}}}};
    case Endpoint::kReport:
      return {{"status", 1}, {"listened", "all"}};
    case Endpoint::kDownload:
      break;
  }
  return nullptr;
}

}  // namespace

// For example {kDownload, kHugeBody} gives "download_huge_body".
std::string CaseName(const FaultCase& c) {
  return std::string(EndpointName(c.endpoint)) + "_" + FaultName(c.fault);
}

FaultBench::FaultBench(Emulator& emulator, const DemoFacts& facts, const FaultCase& c)
    : emu(emulator), demo(facts), garbage_(RandomBytes(600, 7)) {
  // The same emulator serves every case of a test, so each bench starts from a reset.
  emu.Post("/_control/reset", json::Json::object());
  emu.Post("/_control/config", {{"audio_seconds", 1}});
  // hugeMedia_ must exist before RuleFor encodes it into the rule.
  if (c.endpoint == Endpoint::kDownload && c.fault == Fault::kHugeBody)
    hugeMedia_ = RandomBytes(kHugeSize, 11);
  // A refused case adds no rule; its fault comes from pointing the call at refusing_'s closed
  // port.
  if (c.fault != Fault::kRefused) emu.AddRule(RuleFor(c));

  DriveOptions o = emu.Drive();
  token_ = o.token;
  o.timing.settingsLimit = kSettingsLimit;
  o.timing.reportPeriod = kReportPeriod;
  o.timing.reportDeadline = kReportDeadline;
  // Short save, progress and retry timers keep each case within a few seconds.
  o.timing.saveDelay = std::chrono::milliseconds(100);
  o.timing.progressTick = std::chrono::milliseconds(100);
  o.timing.retryBase = std::chrono::milliseconds(5);
  // Only the stall cases get the one-second stall limit, which their kStallMs (3000) silence
  // exceeds.
  if (c.fault == Fault::kStalledHead || c.fault == Fault::kStalledBody)
    o.timing.stallLimit = kStallLimit;
  if (c.fault == Fault::kRefused) {
    // Only the call under test meets the closed port.
    const std::string port = refusing_.Address().substr(refusing_.Address().rfind(':') + 1);
    if (c.endpoint == Endpoint::kDownload)
      o.siteDomain = "zornet.localhost:" + port;
    else
      o.apiHost = refusing_.Address();
  }
  drive_ = std::make_unique<DriveFixture>(o);
}

json::Json FaultBench::RuleFor(const FaultCase& c) const {
  // With "times" 1 the rule spoils one answer only, so a retry or the next trigger gets a good
  // one.
  json::Json rule = {{"path", PathOf(c.endpoint)}, {"times", 1}};
  const bool media = c.endpoint == Endpoint::kDownload;
  switch (c.fault) {
    case Fault::kNone:
    case Fault::kRefused:
      break;
    case Fault::kDroppedMidBody:
      // Media is cut after 50000 bytes, other answers after 10, so the cut falls inside the body.
      rule["drop_after_bytes"] = media ? 50000 : 10;
      break;
    case Fault::kDroppedWithoutLength:
      rule["drop_after_bytes"] = media ? 50000 : 10;
      rule["no_content_length"] = true;
      break;
    case Fault::kSlowHead:
      rule["head_delay_ms"] = HasLimit(c.endpoint) ? kBeyondLimitMs : kSlowMs;
      break;
    case Fault::kSlowBody:
      if (media)
        rule["bytes_per_second"] = 150000;  // a one-second track takes more than a second
      else
        rule["body_delay_ms"] = HasLimit(c.endpoint) ? kBeyondLimitMs : kSlowMs;
      break;
    case Fault::kStalledHead:
      rule["head_delay_ms"] = kStallMs;
      break;
    case Fault::kStalledBody:
      rule["body_delay_ms"] = kStallMs;
      break;
    case Fault::kHtmlErrorPage:
      rule["status"] = 502;
      rule["content_type"] = "text/html";
      rule["body"] =
          "<html><head><title>502 Bad Gateway</title></head>"
          "<body><center><h1>502 Bad Gateway</h1></center></body></html>";
      break;
    case Fault::kHugeErrorPage:
      rule["status"] = 502;
      rule["content_type"] = "text/html";
      // The page echoes the demo token so the test can check that no quoted answer leaks it into
      // the log.
      rule["body"] = "<html><body><p>GET " + std::string(PathOf(c.endpoint)) +
                     "?token=" + emu.demoToken + " failed</p><pre>" + std::string(kHugeSize, '#') +
                     "</pre></body></html>";
      break;
    case Fault::kGarbage:
      rule["body_base64"] = Base64(garbage_);
      rule["content_type"] = "application/octet-stream";
      break;
    case Fault::kWrongTypedJson:
      rule["body"] = WrongTypedAnswer(c.endpoint, demo);
      rule["content_type"] = "application/json";
      break;
    case Fault::kHugeBody:
      if (media) {
        rule["body_base64"] = Base64(hugeMedia_);
        rule["content_type"] = "audio/wav";
      } else {
        rule["body"] = HugeAnswer(c.endpoint, demo).dump();
        rule["content_type"] = "application/json";
      }
      break;
    case Fault::kNoContentLength:
      rule["no_content_length"] = true;
      break;
    case Fault::kStatus500ValidBody:
      rule["status"] = 500;
      break;
  }
  return rule;
}

std::string FaultBench::MediaBody(Fault fault) {
  // Garbage and huge media return the exact bytes the rule sent; otherwise the audio is fetched
  // from the n3 media host with the demo token cookie, and a failure returns an error text that
  // then fails the comparison instead of throwing.
  if (fault == Fault::kGarbage) return garbage_;
  if (fault == Fault::kHugeBody) return hugeMedia_;
  // The audio as the media host serves it to anyone with the token.
  auto net = http::CurlNetwork::Create({.extra_ca_file = emu.caFile, .system_bundle = ""});
  if (!net.ok()) return "network: " + net.status().ToString();
  http::Request req;
  req.url = "https://n3." + emu.siteDomain + "/download/" + kMediaTrack +
            "?user=" + std::to_string(demo.uid) + "&format=wav&country-code=RU";
  req.headers.push_back({"Cookie", "token=" + emu.demoToken});
  auto answer = net.value()->Api().Do(Context(), req);
  if (!answer.ok()) return "fetch: " + answer.error().message;
  return answer->body;
}

void FaultBench::StartReportTask() {
  // Stopped with the drive when the bench ends.
  if (Status s = drive_->fs().Spawn([fs = &drive_->fs()] { fs->SendChunks(); }); !s.ok())
    throw std::runtime_error("report task: " + s.ToString());
}

}  // namespace zorn::testing
