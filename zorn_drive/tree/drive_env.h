// What the service hands its parts: its periods (with the test-only override the end-to-end
// tests use), its addresses and folders, and the channel and network it talks through.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "channel/output_lines.h"
#include "http/bandwidth_limit.h"
#include "http/http.h"
#include "http/service_config.h"

namespace zorn {

// The periods of the service. The product uses these values; tests shorten them.
struct Timing {
  std::chrono::milliseconds progressTick{1000};     // at most one progress line per run
  std::chrono::milliseconds reportPeriod{10000};    // listening-report cycle
  std::chrono::milliseconds reportDeadline{10000};  // one report cycle's requests
  std::chrono::milliseconds saveDelay{9000};        // state file written after each cycle
  std::chrono::milliseconds listFreshness{60000};   // a track list younger than this is kept
  std::chrono::milliseconds fetchTokenWait{1000};   // a second fetch of a list gives up after
  std::chrono::milliseconds listenSpan{30000};      // a report needs this much listening time
  std::chrono::milliseconds settingsLimit{30000};   // the settings request at start-up
  std::chrono::milliseconds requestLimit{30000};    // a catalogue or track-list request
  std::chrono::milliseconds stallLimit{60000};      // a call whose peer has gone silent fails
  // A download slower than this over the stall limit has stalled (bytes per second).
  int64_t downloadMinRate = 16 * 1024;
  std::chrono::milliseconds retryBase{1000};     // a failed transfer's first wait; doubles
  std::chrono::milliseconds retryCap{30000};     // the longest wait before a retry
  std::chrono::milliseconds rerunDelay{300000};  // a run with failed tracks comes back
  // A read of a track's bytes that are not in the cache yet fails after waiting this long
  // without a byte arriving for it.
  std::chrono::milliseconds readWaitLimit{30000};
  // The room kept free on the cache's disk, in bytes; below zero: 1 GiB or 5 % of the disk.
  int64_t diskReserve = -1;
};

// What the service learnt at start-up and hands to its parts.
struct DriveEnv {
  std::string storageDir;        // the storage folder, without a trailing separator
  ServiceConfig service;         // the service's addresses
  std::string mountPoint;        // named in messages about the drive
  OutputLines* out = nullptr;    // standard output, shared by notices and progress lines
  http::Network* net = nullptr;  // the service's API client and the download clients
  // The budget all downloads share (the front end's bandwidth limit); null: none can be set.
  std::shared_ptr<http::BandwidthLimit> downloadLimit;
  Timing timing;
  bool debug = false;  // log every read of a track file
  // The steady time the age of a track list is measured on. Empty (the product): the
  // steady clock. A test sets a clock it moves by hand, so a list grows old without the
  // test waiting out the freshness period.
  std::function<Context::Clock::time_point()> clock;

  Context::Clock::time_point Now() const { return clock ? clock() : Context::Clock::now(); }
};

// The product periods, except those named in ZORN_DRIVE_TEST_TIMING, a comma-separated
// list of name=milliseconds (names: progressTick, reportPeriod, reportDeadline, saveDelay,
// listFreshness, fetchTokenWait, listenSpan, settingsLimit, requestLimit, stallLimit, retryBase,
// retryCap, rerunDelay, readWaitLimit) or name=count (minRate, in bytes per second; diskReserve, in
// bytes). Only tests set it; malformed entries are ignored.
Timing TimingFromEnvironment();

// The stall limit in whole seconds, the unit the HTTP client counts in: rounded up, so a
// short test limit stays a limit; 0 stays 0 (no limit).
std::chrono::seconds StallSeconds(const Timing& timing);

}  // namespace zorn
