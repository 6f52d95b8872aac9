// The rules of a broken download: the back-off schedule, the answers worth another try,
// the length limit and the reading of a ranged answer's Content-Range.
#include "sync/download_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace zorn {
namespace {

using std::chrono::milliseconds;

// Retries wait from this one-second base and never past this 30-second cap; the tests below check
// each wait against these two values.
constexpr milliseconds kBase{1000};
constexpr milliseconds kCap{30000};

// The nominal wait doubles per retry (1000, 2000, 4000 ms and so on), and jitter j scales it by
// 0.8 + 0.4·j; for example, retry 3 with j = 0 gives 4000 × 0.8 = 3200 ms.
TEST(RetryWaitTest, DoublesFromOneSecondWithinTwentyPercent) {
  const int64_t nominal[] = {1000, 2000, 4000, 8000, 16000};
  // The five nominal values are indexed by retry − 1, so this loop reads within the array only
  // while kMaxDownloadRetries is at most five.
  for (int retry = 1; retry <= kMaxDownloadRetries; ++retry) {
    const int64_t n = nominal[retry - 1];
    EXPECT_EQ(RetryWait(retry, kBase, kCap, 0.0).count(), n * 8 / 10) << retry;
    EXPECT_EQ(RetryWait(retry, kBase, kCap, 0.5).count(), n) << retry;
    EXPECT_EQ(RetryWait(retry, kBase, kCap, 1.0).count(), n * 12 / 10) << retry;
  }
}

// DrawJitter must fall in [0, 1); through the 0.8 + 0.4·j scale, retry 3 then stays between 3200
// and 4800 ms.
TEST(RetryWaitTest, DrawnJitterStaysWithinItsBounds) {
  for (int i = 0; i < 2000; ++i) {
    const double j = DrawJitter();
    ASSERT_GE(j, 0.0);
    ASSERT_LT(j, 1.0);
    const auto wait = RetryWait(3, kBase, kCap, j);
    ASSERT_GE(wait.count(), 3200);
    ASSERT_LE(wait.count(), 4800);
  }
}

TEST(RetryWaitTest, NeverLongerThanTheCap) {
  // 16 s + 20 % is within the cap of 30 s; later doublings would pass it.
  EXPECT_EQ(RetryWait(5, kBase, kCap, 1.0).count(), 19200);
  // Retry 6 is nominally 32 s: at 80 % that is 25.6 s, still under the cap, while at 120 % it is
  // 38.4 s and is cut to 30 s.
  EXPECT_EQ(RetryWait(6, kBase, kCap, 0.0).count(), 25600);
  EXPECT_EQ(RetryWait(6, kBase, kCap, 1.0), kCap);
  // Even a retry count whose doubling is enormous yields exactly the cap.
  EXPECT_EQ(RetryWait(40, kBase, kCap, 0.5), kCap);
  // A shortened base for tests keeps the shape.
  EXPECT_EQ(RetryWait(2, milliseconds(5), kCap, 0.5).count(), 10);
}

// Only these four refusals end the attempts; partial content, client errors such as 400 and 416,
// rate limiting and server errors are all tried again.
TEST(RetryStatusTest, GoneOrRefusedTracksAreNotAskedAgain) {
  for (int status : {401, 403, 404, 410}) EXPECT_FALSE(IsRetriedStatus(status)) << status;
  for (int status : {206, 400, 408, 416, 429, 500, 502, 503, 504})
    EXPECT_TRUE(IsRetriedStatus(status)) << status;
}

// Twice 300 000 bytes is 600 000, below the 16 MiB floor, so the floor applies. Twice 3 GiB passes
// the 2 GiB ceiling, which is also the limit for a size of zero or less.
TEST(DownloadLengthLimitTest, TwiceTheListedSizeWithinAFloorAndTwoGibibytes) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  EXPECT_EQ(DownloadLengthLimit(300 * 1000), 16 * kMiB);  // a short listing: the floor
  EXPECT_EQ(DownloadLengthLimit(100 * kMiB), 200 * kMiB);
  EXPECT_EQ(DownloadLengthLimit(0), int64_t{2} << 30);  // listed without a size
  EXPECT_EQ(DownloadLengthLimit(-5), int64_t{2} << 30);
  EXPECT_EQ(DownloadLengthLimit(int64_t{3} << 30), int64_t{2} << 30);
}

// A parsed value of nullopt means the header must be rejected.
struct RangeCase {
  const char* header;
  std::optional<ContentRange> parsed;
};

class ContentRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTest, ReadsOnlyAWholeKnownRange) {
  const RangeCase& c = GetParam();
  std::optional<ContentRange> got = ParseContentRange(c.header);
  ASSERT_EQ(got.has_value(), c.parsed.has_value()) << c.header;
  if (!got) return;
  EXPECT_EQ(got->first, c.parsed->first) << c.header;
  EXPECT_EQ(got->last, c.parsed->last) << c.header;
  EXPECT_EQ(got->total, c.parsed->total) << c.header;
}

// Spaces around the header are accepted. Spaces inside it, signs, a wrong unit or separator,
// trailing characters, a missing or unknown total, a reversed range, a last byte at or past the
// total, or an overflowing number all reject it.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentRangeTest,
    ::testing::Values(RangeCase{"bytes 100-199/1000", ContentRange{100, 199, 1000}},
                      RangeCase{"bytes 0-0/1", ContentRange{0, 0, 1}},
                      RangeCase{"  bytes 5-9/10 ", ContentRange{5, 9, 10}},
                      RangeCase{"bytes 52933-176443/176444", ContentRange{52933, 176443, 176444}},
                      RangeCase{"", std::nullopt},
                      RangeCase{"bytes */1000", std::nullopt},         // unsatisfied
                      RangeCase{"bytes 100-199/*", std::nullopt},      // unknown total
                      RangeCase{"bytes 200-100/1000", std::nullopt},   // backwards
                      RangeCase{"bytes 100-1000/1000", std::nullopt},  // past the end
                      RangeCase{"bytes=100-199/1000", std::nullopt},
                      RangeCase{"items 100-199/1000", std::nullopt},
                      RangeCase{"bytes -100-199/1000", std::nullopt},
                      RangeCase{"bytes +100-199/1000", std::nullopt},
                      RangeCase{"bytes 100-199/1000x", std::nullopt},
                      RangeCase{"bytes 100 - 199/1000", std::nullopt},
                      RangeCase{"bytes 100-199", std::nullopt},
                      RangeCase{"bytes 99999999999999999999-1/2", std::nullopt}));

}  // namespace
}  // namespace zorn
