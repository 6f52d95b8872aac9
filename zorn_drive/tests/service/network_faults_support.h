// What the network-fault table of the drive's service calls needs: the calls and faults
// by name, the emulator rule that makes each fault, and a bench holding the emulator and
// a drive fixture with short limits.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "service_calls_support.h"
#include "sync_helpers.h"

namespace zorn::testing {

enum class Endpoint { kSettings, kCatalogue, kTrackList, kDownload, kReport };

enum class Fault {
  kNone,
  kRefused,               // nothing listens on the port
  kDroppedMidBody,        // the connection ends before the announced length
  kDroppedWithoutLength,  // the same without a Content-Length: the cut looks like the end
  kSlowHead,              // the head comes later than any limit the call has
  kSlowBody,              // the body comes later than any limit the call has
  kStalledHead,           // the peer goes silent before the head (the stall limit ends it)
  kStalledBody,           // the peer goes silent after the head
  kHtmlErrorPage,         // 502 with a proxy's HTML page
  kHugeErrorPage,         // 502 with an HTML page of several MiB that echoes the token
  kGarbage,               // bytes that are neither text nor JSON
  kWrongTypedJson,        // JSON whose fields have the wrong types
  kHugeBody,              // a good answer of several MiB
  kNoContentLength,       // a good answer that ends with the connection
  kStatus500ValidBody,    // status 500 with the usual body
};

struct FaultCase {
  Endpoint endpoint;
  Fault fault;
  bool accepted;       // the answer is used as a good one
  const char* logged;  // a log line that says what happened ("" when success says nothing)
};

const char* EndpointName(Endpoint e);
inline void PrintTo(Endpoint e, std::ostream* os) {
  *os << EndpointName(e);
}
std::string CaseName(const FaultCase& c);
inline void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << CaseName(c);
}

constexpr const char* kTrackListPath = "/api2/playlists/tracks/";
constexpr const char* kMediaTrack = "100001";  // a WAV track on servers 3 and 7

// The limits the bench gives the calls that have one, and how late a slow answer comes.
constexpr auto kSettingsLimit = std::chrono::milliseconds(1500);
// The emulator ends an answer without Content-Length about a second after its body, so the
// report cycle leaves room for that.
constexpr auto kReportPeriod = std::chrono::milliseconds(1500);
constexpr auto kReportDeadline = std::chrono::milliseconds(1400);
constexpr int kBeyondLimitMs = 2500;
constexpr int kSlowMs = 700;  // slow, for the calls without a limit
// The stall limit of the stall cases (the product's is a minute), and how long they stall.
constexpr auto kStallLimit = std::chrono::milliseconds(1000);
constexpr int kStallMs = 3000;

// Runs `fn` on a thread of its own and waits at most `limit` for its result; nothing when
// it did not return in time (the test then fails instead of hanging).
template <class Fn>
auto CallBounded(Fn fn, std::chrono::milliseconds limit) -> std::optional<decltype(fn())> {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> result = promise->get_future();
  std::thread([promise, fn]() mutable { promise->set_value(fn()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// What the emulator's data set holds for the demo user.
struct DemoFacts {
  int64_t uid = 0;
  std::string format;
  std::vector<std::string> catalogue;  // playlist ids in catalogue order
  std::string playlist;                // a playlist of the catalogue
  std::vector<std::string> tracks;     // its first tracks, as a list of that count gives them
};

DemoFacts ReadDemoFacts(Emulator& emu);

// The emulator (reset, with one-second tracks) with the rule of one fault case, and a
// drive fixture whose service calls meet it.
class FaultBench {
 public:
  FaultBench(Emulator& emulator, const DemoFacts& facts, const FaultCase& c);
  FaultBench(const FaultBench&) = delete;
  FaultBench& operator=(const FaultBench&) = delete;

  DriveFixture& Drive() { return *drive_; }
  const std::string& Token() const { return token_; }
  // The body the media host sends for the download under `fault` (the bytes a rule put in
  // place of the audio, else the audio itself).
  std::string MediaBody(Fault fault);
  // Starts the listening-report task; the bench parks it when the test ends.
  void StartReportTask();

  Emulator& emu;
  const DemoFacts& demo;

 private:
  json::Json RuleFor(const FaultCase& c) const;

  RefusingPort refusing_;
  std::string token_;
  std::string garbage_;
  std::string hugeMedia_;
  std::unique_ptr<DriveFixture> drive_;
};

}  // namespace zorn::testing
