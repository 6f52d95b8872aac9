// The rules a download follows when its transfer breaks: how long it waits before it tries
// again, which answers are worth another try, how long a body may be, and when a ranged
// answer continues the bytes already in the cache file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorn {

// Tries after the first one, within a run.
inline constexpr int kMaxDownloadRetries = 5;

// The wait before retry `retry` (1 to kMaxDownloadRetries): `base` doubled for every retry
// before it (1, 2, 4, 8, 16 s for a base of a second), moved by up to 20 % either way by
// `jitter` (0 to 1: 0 is 20 % shorter, 1 is 20 % longer), and never longer than `cap`. The
// jitter keeps the transfers that one network break cut from all coming back at once.
std::chrono::milliseconds RetryWait(int retry, std::chrono::milliseconds base,
                                    std::chrono::milliseconds cap, double jitter);
// A jitter for RetryWait, uniformly drawn from [0, 1).
double DrawJitter();

// False for the answers that say the track is not to be had (401, 403, 404, 410): asking
// again changes nothing. Every other status, and every transport failure, may pass.
bool IsRetriedStatus(int status);

// The most bytes a track's body may have: twice its listed size, but at least 16 MiB (the
// listed size is an estimate, and a short one must not refuse a track of common size), and
// never more than 2 GiB, which is also the limit of a track listed without a size.
int64_t DownloadLengthLimit(int64_t listedSize);

// A "Content-Range" of a 206 answer: bytes `first` to `last` (inclusive) of `total`.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = 0;
};
// Parses "bytes FIRST-LAST/TOTAL" (decimal, first <= last < total). Anything else,
// including an unknown total ("/*") and an unsatisfied range ("bytes */TOTAL"), is nothing:
// such an answer cannot be checked against the bytes already in the file.
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace zorn
