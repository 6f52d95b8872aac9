// Streamed bodies, and what error texts may say, against a real HTTPS server on loopback.
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "http/bandwidth_limit.h"
#include "https_fixture.h"

namespace zorn::http::testing {
namespace {

using namespace std::chrono_literals;

// Reads the stream to its end in 8192-byte steps; fails the test on an error.
std::string ReadAll(BodyReader& reader) {
  // Ends on a zero-byte read or on the first error. An error is recorded as a test failure, and
  // the bytes read so far are still returned.
  std::string out;
  std::array<char, 8192> buf;
  for (;;) {
    Result<size_t, Error> n = reader.Read(buf);
    EXPECT_TRUE(n.ok()) << n.error().message;
    if (!n.ok() || n.value() == 0) return out;
    out.append(buf.data(), n.value());
  }
}

// Open returns once the head is in: status and length are known before any body is read.
TEST_F(HttpsTest, LargeBodyStreamsInRequestedChunks) {
  Result<std::unique_ptr<Client>> client = network_->NewDownloadClient();
  ASSERT_TRUE(client.ok());
  Result<std::unique_ptr<BodyReader>, Error> opened =
      client.value()->Open(Context(), Get(server_->Url("/large")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  BodyReader& reader = *opened.value();
  EXPECT_EQ(reader.Head().status, 200);
  EXPECT_EQ(reader.Head().ContentLength(), static_cast<int64_t>(kLargeBodySize));

  std::array<char, 8192> buf;
  size_t total = 0;
  size_t mismatches = 0;
  for (;;) {
    Result<size_t, Error> n = reader.Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().message;
    // A read never returns more than the buffer holds.
    ASSERT_LE(n.value(), buf.size());
    if (n.value() == 0) break;
    // Pattern gives the expected byte at each absolute offset, so a lost, repeated or reordered
    // chunk shows up as mismatches.
    for (size_t i = 0; i < n.value(); ++i) mismatches += buf[i] != Pattern(total + i);
    total += n.value();
  }
  EXPECT_EQ(total, kLargeBodySize);
  EXPECT_EQ(mismatches, 0u);
  // The end stays the end.
  Result<size_t, Error> again = reader.Read(buf);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), 0u);
}

// 30000 is 4285 × 7 + 5, so reads on a 7-byte buffer cannot line up with the body. Rejoining them
// must still give exactly the bytes sent.
TEST_F(HttpsTest, SmallReadsSplitTheBodyExactly) {
  Result<std::unique_ptr<BodyReader>, Error> opened =
      network_->Api().Open(Context(), Get(server_->Url("/no-length")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value()->Head().ContentLength(), std::nullopt);
  std::string body;
  std::array<char, 7> buf;
  for (;;) {
    Result<size_t, Error> n = opened.value()->Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().message;
    if (n.value() == 0) break;
    body.append(buf.data(), n.value());
  }
  EXPECT_EQ(body, std::string(10000, 'a') + std::string(10000, 'b') + std::string(10000, 'c'));
}

// An error status still opens a stream, and its body reads like any other.
TEST_F(HttpsTest, ErrorStatusStreamsItsBody) {
  Result<std::unique_ptr<BodyReader>, Error> opened =
      network_->Api().Open(Context(), Get(server_->Url("/status500")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value()->Head().status, 500);
  EXPECT_EQ(ReadAll(*opened.value()), R"({"uid":7,"format":"320"})");
}

TEST_F(HttpsTest, DroppedStreamHandsOutWhatArrivedThenTheError) {
  Result<std::unique_ptr<BodyReader>, Error> opened =
      network_->Api().Open(Context(), Get(server_->Url("/drop")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value()->Head().ContentLength(), static_cast<int64_t>(kDropAnnounced));
  std::array<char, 8192> buf;
  size_t got = 0;
  std::optional<Error> error;
  // The loop ends only on an error. A zero-byte read would mean a clean end, and that fails the
  // test because the body was cut short.
  while (!error) {
    Result<size_t, Error> n = opened.value()->Read(buf);
    if (!n.ok()) {
      error = n.error();
    } else {
      ASSERT_NE(n.value(), 0u) << "a truncated body must not look complete";
      got += n.value();
    }
  }
  // Every byte the server sent before dropping is handed out first, then the error follows.
  EXPECT_EQ(got, kDropSent);
  EXPECT_EQ(error->kind, ErrorKind::kTransfer);
  EXPECT_EQ(error->phase, Phase::kBody);
  // The failure stays.
  Result<size_t, Error> again = opened.value()->Read(buf);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::kTransfer);
}

// /endless never ends on its own, so only cancellation can stop the stream. After 200000 bytes,
// the next read must fail as kCancelled in phase kBody.
TEST_F(HttpsTest, CancellationBetweenChunksEndsTheStream) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  Result<std::unique_ptr<BodyReader>, Error> opened =
      network_->Api().Open(ctx, Get(server_->Url("/endless")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  std::array<char, 8192> buf;
  size_t got = 0;
  while (got < 200000) {
    Result<size_t, Error> n = opened.value()->Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().message;
    ASSERT_GT(n.value(), 0u);
    got += n.value();
  }
  cancel();
  Result<size_t, Error> n = opened.value()->Read(buf);
  ASSERT_FALSE(n.ok()) << "read " << n.value() << " bytes after cancellation";
  EXPECT_EQ(n.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(n.error().phase, Phase::kBody);
}

TEST_F(HttpsTest, CancellationWakesABlockedRead) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  Result<std::unique_ptr<BodyReader>, Error> opened =
      network_->Api().Open(ctx, Get(server_->Url("/stall")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  std::array<char, 8192> buf;
  size_t got = 0;
  // This reads until the kStallSent bytes the server sends are in. The next read then has nothing
  // to return.
  while (got < kStallSent) {
    Result<size_t, Error> n = opened.value()->Read(buf);
    ASSERT_TRUE(n.ok()) << n.error().message;
    got += n.value();
  }
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  // Nothing more comes until the server is stopped: only the cancellation ends this read.
  Result<size_t, Error> n = opened.value()->Read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind, ErrorKind::kCancelled);
}

// A bandwidth budget on a clock that stands still: once it is spent, a download can only go
// on when the limit changes or the transfer is cancelled. It counts the times another thread
// than the test's asks it, so the test knows the reader has been held back.
class StillLimit {
 public:
  // The limit's clock calls Now on this object, so the StillLimit must outlive the network and
  // every reader that holds the shared limit.
  StillLimit() : limit_(std::make_shared<BandwidthLimit>([this] { return Now(); })) {}

  // Returns a shared owner, so the network built from it keeps the limit alive.
  std::shared_ptr<BandwidthLimit> limit() const { return limit_; }

  // Returns once the budget is spent and another thread has asked it twice since: a reader
  // that asks a spent budget on a still clock is refused.
  void AwaitHeldReader() {
    // mu_ is released around limit_->Wait() so it is never held while calling into the limit,
    // which itself calls Now. The predicate is checked at once, then again after each ask from
    // another thread.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      lock.unlock();
      const bool spent = limit_->Wait() > BandwidthLimit::Clock::duration::zero();
      lock.lock();
      return spent;
    });
    // Only asks counted after the budget is seen spent count. A reader asking then meets a spent
    // budget on a still clock and is refused.
    const int seen = asks_;
    changed_.wait(lock, [&] { return asks_ >= seen + 2; });
  }

 private:
  // Asks from the test thread are not counted, so the test's own Wait calls cannot satisfy
  // AwaitHeldReader. The time never moves, so a spent budget never refills and only SetRate or
  // cancellation releases a reader.
  BandwidthLimit::Clock::time_point Now() {
    if (std::this_thread::get_id() != test_thread_) {
      std::lock_guard lock(mu_);
      ++asks_;
      changed_.notify_all();
    }
    return BandwidthLimit::Clock::time_point() + 1h;
  }

  // Declared before the limit, which asks the clock as it is made.
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable changed_;
  int asks_ = 0;  // guarded by mu_
  std::shared_ptr<BandwidthLimit> limit_;
};

// ReadLarge's outcome: bytes read, bytes not matching Pattern, and the error that ended the stream
// if any.
struct StreamEnd {
  size_t bytes = 0;
  size_t mismatches = 0;
  std::optional<Error> error;
};

// Reads /large to its end or its first error, checking every byte.
StreamEnd ReadLarge(BodyReader& reader) {
  // An error ends the read but keeps the count of good bytes before it.
  StreamEnd end;
  std::array<char, 8192> buf;
  for (;;) {
    Result<size_t, Error> n = reader.Read(buf);
    if (!n.ok()) {
      end.error = n.error();
      return end;
    }
    if (n.value() == 0) return end;
    for (size_t i = 0; i < n.value(); ++i) end.mismatches += buf[i] != Pattern(end.bytes + i);
    end.bytes += n.value();
  }
}

// Builds a separate network that trusts ca_file and shares the given limit, with default stall,
// answer-size and minimum-rate settings. On failure it records a test failure and returns null,
// which callers assert on.
std::unique_ptr<CurlNetwork> LimitedNetwork(const std::string& ca_file,
                                            std::shared_ptr<BandwidthLimit> limit) {
  Result<std::unique_ptr<CurlNetwork>> network = CurlNetwork::Create(
      {.extra_ca_file = ca_file, .system_bundle = {}}, CurlNetwork::kDefaultStallLimit,
      CurlClient::kDefaultMaxAnswer, CurlNetwork::kDefaultDownloadMinRate, std::move(limit));
  EXPECT_TRUE(network.ok()) << network.status().ToString();
  return network.ok() ? std::move(network.value()) : nullptr;
}

// A download held back by a spent budget goes on when the limit is turned off, and loses
// none of the bytes libcurl held for it; the API client never waits for the budget.
TEST_F(HttpsTest, DownloadHeldByTheLimitGoesOnWhenItIsTurnedOff) {
  StillLimit still;
  // At 1000 bytes a second on a clock that never moves, the first budget is all the download ever
  // gets.
  still.limit()->SetRate(1000);
  std::unique_ptr<CurlNetwork> network = LimitedNetwork(ca_.cert_file, still.limit());
  ASSERT_TRUE(network);

  Result<std::unique_ptr<BodyReader>, Error> api =
      network->Api().Open(Context(), Get(server_->Url("/large")));
  ASSERT_TRUE(api.ok()) << api.error().message;
  // Reading all of /large on the still clock can only finish because the API client does not take
  // from the limit.
  StreamEnd apiEnd = ReadLarge(*api.value());
  EXPECT_FALSE(apiEnd.error);
  EXPECT_EQ(apiEnd.bytes, kLargeBodySize);

  Result<std::unique_ptr<Client>> client = network->NewDownloadClient();
  ASSERT_TRUE(client.ok());
  Result<std::unique_ptr<BodyReader>, Error> opened =
      client.value()->Open(Context(), Get(server_->Url("/large")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  StreamEnd end;
  // The reader runs on its own thread because its read blocks while the limit refuses. The test
  // thread waits until it is held, then switches the limit off.
  std::jthread reader([&] { end = ReadLarge(*opened.value()); });
  still.AwaitHeldReader();
  still.limit()->SetRate(0);
  // Joined before end is inspected, since the reader thread writes it.
  reader.join();
  EXPECT_FALSE(end.error) << end.error->message;
  EXPECT_EQ(end.bytes, kLargeBodySize);
  // No mismatches means the bytes kept while the reader was held came through whole and in order.
  EXPECT_EQ(end.mismatches, 0u);
}

// A cancelled download does not wait for its share of the budget.
TEST_F(HttpsTest, CancellationEndsADownloadHeldByTheLimit) {
  StillLimit still;
  still.limit()->SetRate(1000);
  std::unique_ptr<CurlNetwork> network = LimitedNetwork(ca_.cert_file, still.limit());
  ASSERT_TRUE(network);
  Result<std::unique_ptr<Client>> client = network->NewDownloadClient();
  ASSERT_TRUE(client.ok());
  auto [ctx, cancel] = Context::WithCancel(Context());
  Result<std::unique_ptr<BodyReader>, Error> opened =
      client.value()->Open(ctx, Get(server_->Url("/large")));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  StreamEnd end;
  std::jthread reader([&] { end = ReadLarge(*opened.value()); });
  still.AwaitHeldReader();
  // Cancelling while the reader is held must wake it without waiting for budget. The stream ends
  // as kCancelled, short of the full body, and the bytes before the cut are correct.
  cancel();
  reader.join();
  ASSERT_TRUE(end.error);
  EXPECT_EQ(end.error->kind, ErrorKind::kCancelled);
  EXPECT_LT(end.bytes, kLargeBodySize);
  EXPECT_EQ(end.mismatches, 0u);
}

TEST_F(HttpsTest, DeadlineBoundsTheWaitForTheHead) {
  auto [ctx, cancel] = Context::WithTimeout(Context(), 300ms);
  Result<std::unique_ptr<BodyReader>, Error> opened =
      network_->Api().Open(ctx, Get(server_->Url("/slow-head")));
  // The deadline runs out before the head, so Open itself fails and no reader is made.
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, ErrorKind::kDeadlineExceeded);
  EXPECT_EQ(opened.error().phase, Phase::kRequest);
}

TEST_F(HttpsTest, ReaderOutlivesItsClient) {
  // The client is destroyed when this lambda returns. The reader must still deliver all 30000
  // bytes, so it cannot depend on the Client object staying alive.
  Result<std::unique_ptr<BodyReader>, Error> opened = [&] {
    Result<std::unique_ptr<Client>> client = network_->NewDownloadClient();
    EXPECT_TRUE(client.ok());
    return client.value()->Open(Context(), Get(server_->Url("/no-length")));
  }();
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(ReadAll(*opened.value()).size(), 30000u);
}

// Every way a request with the token can fail: the error text names the request without
// its query, and carries neither the token nor the cookie.
TEST_F(HttpsTest, ErrorTextsNeverCarryTheTokenOrTheQuery) {
  TempDir other_dir;
  // The stranger's certificate comes from a CA the network does not trust, which gives kTls.
  KeyPair stranger_ca = MakeCa(other_dir, "stranger-ca");
  TestHttpsServer stranger(MakeServerCert(other_dir, stranger_ca, "stranger"));
  ASSERT_TRUE(stranger.Start());
  std::string closed_url;
  {
    // The closed server is started and then destroyed at the end of the block. closed_url then
    // names a port with nothing listening, which gives kConnect.
    TestHttpsServer closed(MakeServerCert(other_dir, ca_, "closed"));
    ASSERT_TRUE(closed.Start());
    closed_url = closed.Url("/gone");
  }

  // The query and the cookie both carry the token, so any error text that repeats either shows up
  // in the checks below.
  const std::string query = "?token=" + kToken + "&count=20&GEO=RU";
  const std::string cookie = "token=" + kToken;
  struct Case {
    std::string name;
    std::string url;
    std::chrono::milliseconds deadline;
    ErrorKind kind;
  };
  // A zero deadline means the case runs without a timeout.
  std::vector<Case> cases = {
      {"deadline", server_->Url("/slow-head") + query, 300ms, ErrorKind::kDeadlineExceeded},
      {"dropped body", server_->Url("/drop") + query, 0ms, ErrorKind::kTransfer},
      {"untrusted server", stranger.Url("/json") + query, 0ms, ErrorKind::kTls},
      {"closed port", closed_url + query, 0ms, ErrorKind::kConnect},
      {"malformed address", "https://local host/x" + query, 0ms, ErrorKind::kInvalidRequest},
  };
  for (const Case& c : cases) {
    Request req{Method::kGet, c.url, {{"Cookie", cookie}}, ""};
    // Each case runs through Do and through Open plus Read, since a streamed error can come from
    // either call.
    for (bool streamed : {false, true}) {
      Context ctx;
      // A no-op cancel lets the closing cancel() run whether or not a deadline was set.
      CancelFunc cancel = [] {};
      if (c.deadline.count() > 0)
        std::tie(ctx, cancel) = Context::WithTimeout(Context(), c.deadline);
      std::optional<Error> error;
      if (streamed) {
        auto opened = network_->Api().Open(ctx, req);
        if (!opened.ok()) error = opened.error();
        // If Open failed the loop is skipped. Otherwise it reads until an error or a clean end,
        // and a clean end leaves no error and fails the assertion below.
        while (!error) {
          std::array<char, 8192> buf;
          auto n = opened.value()->Read(buf);
          if (!n.ok())
            error = n.error();
          else if (n.value() == 0)
            break;
        }
      } else {
        auto r = network_->Api().Do(ctx, req);
        if (!r.ok()) error = r.error();
      }
      ASSERT_TRUE(error) << c.name << (streamed ? " (streamed)" : "");
      EXPECT_EQ(error->kind, c.kind) << c.name << ": " << error->message;
      EXPECT_EQ(error->message.find(kToken), std::string::npos) << error->message;
      EXPECT_EQ(error->message.find("token="), std::string::npos) << error->message;
      // No '?' means no part of the query, whatever its fields, reached the text.
      EXPECT_EQ(error->message.find('?'), std::string::npos) << error->message;
      // The status built from the error must not carry the token either.
      EXPECT_EQ(error->ToStatus().ToString().find(kToken), std::string::npos);
      cancel();
    }
  }
}

}  // namespace
}  // namespace zorn::http::testing
