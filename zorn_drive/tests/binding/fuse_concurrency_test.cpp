// The drive is served by several worker threads at once, and a request whose program gives
// up has its context cancelled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "mount_fixture.h"

namespace zorn::binding::testing {
namespace {

class FuseConcurrencyTest : public MountedDriveTest {
 protected:
  ssize_t ReadTrack(off_t offset) {
    UniqueFd fd(open(P("01. Mix/001. A.mp3").c_str(), O_RDONLY));
    if (!fd) return -1;
    char buffer[4096];
    return pread(fd.get(), buffer, sizeof buffer, offset);
  }
};

TEST_F(FuseConcurrencyTest, ReadsOfSeveralProgramsAreServedAtOnce) {
  constexpr int kReaders = 3;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;  // guarded by mu
  std::atomic<bool> all_met{true};
  // Each read waits inside ReadFile until every reader is inside: only workers serving
  // the reads side by side get there.
  drive_->SetOnRead([&](const Context&) {
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= kReaders; })) {
      all_met = false;
    }
    return Status::Ok();
  });
  std::vector<ssize_t> results(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] { results[i] = ReadTrack(i * 4096); });
  }
  for (auto& t : readers) t.join();
  EXPECT_TRUE(all_met);
  for (ssize_t r : results) EXPECT_EQ(r, 4096);
}

void IgnoreSignal(int) {}

TEST_F(FuseConcurrencyTest, AnInterruptedReadCancelsItsContext) {
  std::atomic<bool> inside{false};
  std::atomic<bool> cancelled{false};
  drive_->SetOnRead([&](const Context& ctx) {
    inside = true;
    // Waits for the program to give up, at most 10 s.
    if (ctx.SleepFor(std::chrono::seconds(10))) {
      cancelled = true;
      return ctx.Err();
    }
    return Status::Ok();
  });
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the read returns
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<ssize_t> result{0};
  std::thread reader([&] { result = ReadTrack(0); });
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  pthread_kill(reader.native_handle(), SIGUSR1);
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(cancelled);
  EXPECT_EQ(result.load(), -1);
}

}  // namespace
}  // namespace zorn::binding::testing
