// The service's periods, with the test-only override the end-to-end tests use.
#pragma once

#include "zorn_fs.h"

namespace zorn {

// The product periods, except those named in ZORN_DRIVE_TEST_TIMING, a comma-separated
// list of name=milliseconds (names: progressTick, reportPeriod, reportDeadline, saveDelay,
// listFreshness, fetchTokenWait, listenSpan, settingsLimit). Only tests set it; malformed entries
// are ignored.
Timing TimingFromEnvironment();

}  // namespace zorn
