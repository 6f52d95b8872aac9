/*
 * Implements the download retry rules: an exponential wait with jitter, the statuses that earn
 * another try, a cap on body length, and a strict parse of a 206 answer's Content-Range. All
 * functions are pure except DrawJitter, which keeps its own generator per thread.
 */
#include "sync/download_retry.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace zorn {
namespace {

constexpr int64_t kLengthFloor = int64_t{16} << 20;
constexpr int64_t kLengthCap = int64_t{2} << 30;

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A plain non-negative decimal number filling all of `s`.
std::optional<int64_t> Decimal(std::string_view s) {
  // More than 18 digits is refused before parsing, so any accepted value fits in int64_t without
  // overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  // The digit check rejects a sign, which from_chars would otherwise accept for '-'.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::chrono::milliseconds RetryWait(int retry, std::chrono::milliseconds base,
                                    std::chrono::milliseconds cap, double jitter) {
  // Clamping to 1..31 keeps the shift in range; retry 3 gives 2 doublings, so a base of 1000 ms
  // becomes 4000 ms.
  const int doublings = std::clamp(retry, 1, 31) - 1;
  const double nominal = static_cast<double>(base.count()) * static_cast<double>(1LL << doublings);
  // The factor runs from 0.8 to 1.2; a jitter of 0.5 leaves 4000 ms unchanged.
  const double factor = 0.8 + 0.4 * std::clamp(jitter, 0.0, 1.0);
  const double wait = std::min(nominal * factor, static_cast<double>(cap.count()));
  return std::chrono::milliseconds(static_cast<int64_t>(wait));
}

double DrawJitter() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

bool IsRetriedStatus(int status) {
  return status != 401 && status != 403 && status != 404 && status != 410;
}

int64_t DownloadLengthLimit(int64_t listedSize) {
  // From 1 GiB up, twice the size would reach the cap anyway. A listed 5 MiB gives 16 MiB; a
  // listed 20 MiB gives 40 MiB.
  if (listedSize <= 0 || listedSize >= kLengthCap / 2) return kLengthCap;  // nothing to go by
  return std::max(kLengthFloor, 2 * listedSize);
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = TrimSpaces(value);
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return std::nullopt;
  std::optional<int64_t> first = Decimal(value.substr(0, dash));
  std::optional<int64_t> last = Decimal(value.substr(dash + 1, slash - dash - 1));
  std::optional<int64_t> total = Decimal(value.substr(slash + 1));
  // "bytes 0-99/100" passes, while "bytes 0-100/100" fails because last must be below total.
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace zorn
