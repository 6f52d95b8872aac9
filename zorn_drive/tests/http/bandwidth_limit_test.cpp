// The downloads' shared bandwidth budget, on a clock the test moves by hand.
#include "http/bandwidth_limit.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

namespace zorn::http {
namespace {

using namespace std::chrono_literals;
using Clock = BandwidthLimit::Clock;

constexpr size_t kPiece = 16 * 1024;

// A clock that stands still until the test moves it.
struct HandClock {
  Clock::time_point now = Clock::time_point() + 1h;
  std::function<Clock::time_point()> Source() {
    return [this] { return now; };
  }
};

// Every caller in turn asks for one piece until the budget refuses; returns the bytes taken.
int64_t DrainInTurns(BandwidthLimit& limit, std::array<int64_t, 2>& perCaller) {
  int64_t taken = 0;
  for (bool refused = false; !refused;) {
    for (int64_t& caller : perCaller) {
      if (limit.Take(kPiece) != Clock::duration::zero()) {
        refused = true;
        break;
      }
      caller += kPiece;
      taken += kPiece;
    }
  }
  return taken;
}

TEST(BandwidthLimitTest, TwoTransfersShareOneBudgetOverTime) {
  HandClock clock;
  BandwidthLimit limit(clock.Source());
  constexpr int64_t kRate = 1'000'000;
  limit.SetRate(kRate);
  std::array<int64_t, 2> perCaller{0, 0};
  int64_t granted = DrainInTurns(limit, perCaller);
  // 20 seconds in steps of 50 ms, both transfers asking at every step.
  for (int step = 0; step < 400; ++step) {
    clock.now += 50ms;
    granted += DrainInTurns(limit, perCaller);
  }
  const int64_t earned = kRate * 20;
  // What 20 s earn, plus at most the first full budget and one piece of debt, and never
  // less than the earnings minus the one piece that may still be owed.
  EXPECT_LE(granted, earned + BandwidthLimit::Burst(kRate) + static_cast<int64_t>(kPiece));
  EXPECT_GE(granted, earned - static_cast<int64_t>(kPiece));
  // Both transfers were served from it: neither had the budget to itself.
  EXPECT_GT(perCaller[0], earned / 4);
  EXPECT_GT(perCaller[1], earned / 4);
}

TEST(BandwidthLimitTest, RefusalSaysHowLongUntilTheBudgetHasRoom) {
  HandClock clock;
  BandwidthLimit limit(clock.Source());
  limit.SetRate(100'000);
  // A piece larger than the whole budget is still taken: the budget goes into debt.
  ASSERT_EQ(limit.Take(150'000), Clock::duration::zero());
  const Clock::duration wait = limit.Take(1);
  // 150 000 - 65 536 bytes of debt at 100 000 a second.
  EXPECT_GT(wait, 840ms);
  EXPECT_LT(wait, 860ms);
  EXPECT_EQ(limit.Wait(), wait);
  clock.now += wait;
  EXPECT_EQ(limit.Wait(), Clock::duration::zero());
  EXPECT_EQ(limit.Take(kPiece), Clock::duration::zero());
}

TEST(BandwidthLimitTest, OffTakesEverythingAtOnce) {
  HandClock clock;
  BandwidthLimit limit(clock.Source());
  EXPECT_EQ(limit.Rate(), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limit.Take(10'000'000), Clock::duration::zero());
  limit.SetRate(1'000'000);
  limit.SetRate(0);
  EXPECT_EQ(limit.Rate(), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limit.Take(10'000'000), Clock::duration::zero());
  EXPECT_EQ(limit.Wait(), Clock::duration::zero());
}

TEST(BandwidthLimitTest, AChangeWhileRunningHoldsFromThenOn) {
  HandClock clock;
  BandwidthLimit limit(clock.Source());
  limit.SetRate(1'000'000);
  std::array<int64_t, 2> perCaller{0, 0};
  DrainInTurns(limit, perCaller);
  const Clock::duration atOneMegabyte = limit.Wait();
  ASSERT_GT(atOneMegabyte, Clock::duration::zero());
  // Ten times the rate: the debt is paid ten times as fast.
  limit.SetRate(10'000'000);
  const Clock::duration atTen = limit.Wait();
  EXPECT_GT(atTen, Clock::duration::zero());
  EXPECT_LT(atTen, atOneMegabyte / 5);
  // Off: a transfer held by the budget may go on at once.
  limit.SetRate(0);
  EXPECT_EQ(limit.Wait(), Clock::duration::zero());
  // On again, lower: one second of it is 100 000 bytes, whatever was taken while off.
  limit.SetRate(100'000);
  perCaller = {0, 0};
  DrainInTurns(limit, perCaller);
  int64_t inOneSecond = 0;
  for (int step = 0; step < 10; ++step) {
    clock.now += 100ms;
    inOneSecond += DrainInTurns(limit, perCaller);
  }
  EXPECT_LE(inOneSecond, 100'000 + static_cast<int64_t>(kPiece));
  EXPECT_GE(inOneSecond, 100'000 - static_cast<int64_t>(kPiece));
}

TEST(BandwidthLimitTest, AnIdleSpellEarnsAtMostOneBurst) {
  HandClock clock;
  BandwidthLimit limit(clock.Source());
  constexpr int64_t kRate = 5'000'000;
  limit.SetRate(kRate);
  std::array<int64_t, 2> perCaller{0, 0};
  DrainInTurns(limit, perCaller);
  clock.now += 1h;
  const int64_t afterAnHour = DrainInTurns(limit, perCaller);
  EXPECT_LE(afterAnHour, BandwidthLimit::Burst(kRate) + static_cast<int64_t>(kPiece));
  EXPECT_GE(afterAnHour, BandwidthLimit::Burst(kRate));
}

}  // namespace
}  // namespace zorn::http
