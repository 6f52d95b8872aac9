/*
 * Builds the service's periods from their product defaults, letting a test override named periods
 * and counts through one environment variable, and gives the stall limit in whole seconds.
 */
#include "tree/drive_env.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace zorn {

Timing TimingFromEnvironment() {
  Timing t;
  const char* spec = std::getenv("ZORN_DRIVE_TEST_TIMING");
  if (!spec) return t;
  const std::pair<std::string_view, std::chrono::milliseconds*> names[] = {
      {"progressTick", &t.progressTick},     {"reportPeriod", &t.reportPeriod},
      {"reportDeadline", &t.reportDeadline}, {"saveDelay", &t.saveDelay},
      {"listFreshness", &t.listFreshness},   {"fetchTokenWait", &t.fetchTokenWait},
      {"listenSpan", &t.listenSpan},         {"settingsLimit", &t.settingsLimit},
      {"requestLimit", &t.requestLimit},     {"stallLimit", &t.stallLimit},
      {"retryBase", &t.retryBase},           {"retryCap", &t.retryCap},
      {"rerunDelay", &t.rerunDelay},         {"readWaitLimit", &t.readWaitLimit},
  };
  const std::pair<std::string_view, int64_t*> counts[] = {
      {"minRate", &t.downloadMinRate},
      {"diskReserve", &t.diskReserve},
  };
  // Items are read in turn; one without '=', with a non-numeric or trailing text, or negative, is
  // skipped, so "stallLimit=5,bad,minRate=x" sets only stallLimit.
  std::string_view rest = spec;
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(','));
    // The min keeps the last item, which has no comma after it, from removing past the end.
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    long long ms = 0;
    auto value = item.substr(eq + 1);
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc() || end != value.data() + value.size() || ms < 0) continue;
    // A name in neither table changes nothing; a later item with the same name wins.
    for (auto& [name, field] : names)
      if (item.substr(0, eq) == name) *field = std::chrono::milliseconds(ms);
    for (auto& [name, field] : counts)
      if (item.substr(0, eq) == name) *field = ms;
  }
  return t;
}

std::chrono::seconds StallSeconds(const Timing& timing) {
  // Rounded up: 1500 ms gives 2 s.
  return std::chrono::ceil<std::chrono::seconds>(timing.stallLimit);
}

}  // namespace zorn
