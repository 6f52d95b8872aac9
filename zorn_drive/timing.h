// The service's periods, with the test-only override the end-to-end tests use.
#pragma once

#include "zorn_fs.h"

namespace zorn {

// The product periods, except those named in ZORN_DRIVE_TEST_TIMING, a comma-separated
// list of name=milliseconds (names: progressTick, reportPeriod, reportDeadline, saveDelay,
// listFreshness, fetchTokenWait, listenSpan, settingsLimit, requestLimit, stallLimit, retryBase,
// retryCap, rerunDelay) or name=count (minRate, in bytes per second). Only tests set it;
// malformed entries are ignored.
Timing TimingFromEnvironment();

// The stall limit in whole seconds, the unit the HTTP client counts in: rounded up, so a
// short test limit stays a limit; 0 stays 0 (no limit).
std::chrono::seconds StallSeconds(const Timing& timing);

}  // namespace zorn
