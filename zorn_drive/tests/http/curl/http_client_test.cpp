// Whole-body calls of the libcurl client against a real HTTPS server on loopback.
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "connect_proxy.h"
#include "http/form_encoding.h"
#include "http/service_config.h"
#include "https_fixture.h"

namespace zorn::http::testing {
namespace {

using namespace std::chrono_literals;

// Do hands back the head and the whole body in one Result, and ContentLength() must match the
// number of body bytes actually read, so the header and the body agree.
TEST_F(HttpsTest, ReturnsStatusHeadersAndBody) {
  Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/json?i=1")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"uid":15,"format":"flac","q":"1"})");
  EXPECT_EQ(r->HeaderValue("content-type"), "application/json");
  EXPECT_EQ(r->ContentLength(), static_cast<int64_t>(r->body.size()));
}

// A 500 is still ok(): only a failed exchange becomes an Error, so callers must check status
// themselves, and the error body arrives intact.
TEST_F(HttpsTest, ServerErrorStatusIsAnAnswerNotATransportError) {
  Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/status500")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, R"({"uid":7,"format":"320"})");
}

// The 302 comes back as the answer with its Location header. The test passes only if the redirect
// itself is returned, not whatever the Location target would give.
TEST_F(HttpsTest, RedirectIsHandedBackNotFollowed) {
  Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/redirect")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->HeaderValue("Location"), "https://localhost:1/elsewhere");
}

// The system's proxy for the life of the object (https_proxy; the other proxy variables
// cleared), restored after.
class ProxyVariables {
 public:
  // Each of the six names that is set is saved and then unset, and https_proxy is set last with
  // overwrite on. That leaves it the only proxy setting, and no earlier no_proxy can exempt the
  // test hosts.
  explicit ProxyVariables(const std::string& url) {
    for (const char* name : kNames) {
      if (const char* old = std::getenv(name)) old_[name] = old;
      ::unsetenv(name);
    }
    ::setenv("https_proxy", url.c_str(), 1);
  }
  // Puts each name back as it was: saved ones get their old value and absent ones are unset. The
  // environment is process-wide, so every thread sees the proxy until this runs.
  ~ProxyVariables() {
    for (const char* name : kNames) {
      auto it = old_.find(name);
      if (it == old_.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
  }

 private:
  // Lower- and upper-case spellings are both listed, so a setting under either spelling is saved,
  // cleared and restored.
  static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
  // Keys only the names that were set at construction; a name with no entry is unset on restore.
  std::map<std::string, std::string> old_;
};

// A proxy that sends a tunnel to another server than the one asked for cannot pass that
// server off as the asked one: the certificate is checked against the asked host inside the
// tunnel. The same proxy passes a request whose host the server's certificate names.
TEST_F(HttpsTest, ProxyCannotChangeTheRequestsHost) {
  zorn::testing::ConnectProxy proxy;
  ASSERT_TRUE(proxy.listening());
  // Every CONNECT goes to the test server's port, whatever host and port it names.
  proxy.SendTunnelsTo(server_->port());
  ProxyVariables system(proxy.url());

  // The test server's certificate names localhost and *.zornet.localhost, not this host.
  Result<Response, Error> elsewhere =
      network_->Api().Do(Context(), Get("https://media.elsewhere.localhost:1/json"));
  // The tunnel does reach the test server, but its certificate does not name
  // media.elsewhere.localhost. The handshake therefore fails as kTls instead of the wrong server
  // answering.
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().kind, ErrorKind::kTls) << elsewhere.error().message;
  // One CONNECT recorded for that host shows the call went through the proxy and failed inside the
  // tunnel, not before it.
  EXPECT_EQ(proxy.connectsByHost().count("media.elsewhere.localhost:1"), 1u);

  // n3.zornet.localhost matches the wildcard in the certificate, so the same redirected tunnel
  // succeeds. The :1 is only what the proxy is asked for.
  Result<Response, Error> named =
      network_->Api().Do(Context(), Get("https://n3.zornet.localhost:1/json?i=2"));
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(named->status, 200);
  EXPECT_EQ(proxy.connectsByHost().count("n3.zornet.localhost:1"), 1u);
}

TEST_F(HttpsTest, DeadlineEndsACallWhoseHeadIsLate) {
  // After 300 ms with no head, the error is kDeadlineExceeded in phase kRequest. The message is
  // the method, the URL and the context's reason, and ToStatus maps it to kCancelled.
  auto [ctx, cancel] = Context::WithTimeout(Context(), 300ms);
  Result<Response, Error> r = network_->Api().Do(ctx, Get(server_->Url("/slow-head")));
  ASSERT_FALSE(r.ok()) << "answered: " << r->body;
  EXPECT_EQ(r.error().kind, ErrorKind::kDeadlineExceeded);
  EXPECT_EQ(r.error().phase, Phase::kRequest);
  EXPECT_EQ(r.error().message, "GET " + server_->Url("/slow-head") + ": context deadline exceeded");
  EXPECT_EQ(r.error().ToStatus().code(), Status::Code::kCancelled);
}

TEST_F(HttpsTest, CancellationAbortsAWaitingCall) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  // The init-capture copies the cancel function into the thread. The jthread joins when the test
  // body ends, so cancel never outlives the test.
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  Result<Response, Error> r = network_->Api().Do(ctx, Get(server_->Url("/slow-head")));
  ASSERT_FALSE(r.ok()) << "answered: " << r->body;
  EXPECT_EQ(r.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(r.error().message, "GET " + server_->Url("/slow-head") + ": context canceled");
}

TEST_F(HttpsTest, CancelledContextSendsNothing) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  // The context is cancelled before Do, so Do fails at once. A zero count of /json hits shows no
  // request reached the server.
  cancel();
  Result<Response, Error> r = network_->Api().Do(ctx, Get(server_->Url("/json")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(json_hits_.load(), 0);
}

TEST_F(HttpsTest, BodyDroppedMidwayIsABodyError) {
  // The head arrived but the body stopped short, so the failure is tagged kBody. That sets it
  // apart from failures before any answer.
  Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/drop")));
  ASSERT_FALSE(r.ok()) << "got " << r->body.size() << " bytes";
  EXPECT_EQ(r.error().kind, ErrorKind::kTransfer);
  EXPECT_EQ(r.error().phase, Phase::kBody);
}

TEST_F(HttpsTest, BodyWithoutContentLengthIsReadToItsEnd) {
  // With no Content-Length, ContentLength() is nullopt and the body is read until the server
  // closes it: 3 × 10000 bytes.
  Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/no-length")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->ContentLength(), std::nullopt);
  EXPECT_EQ(r->body, std::string(10000, 'a') + std::string(10000, 'b') + std::string(10000, 'c'));
}

TEST_F(HttpsTest, FormPostArrivesEncodedWithFieldsInOrder) {
  // Fields are an ordered sequence, and the encoded body keeps that order. Brackets become
  // %5B/%5D, colons %3A, a space '+', '&' %26, and each non-ASCII byte its own %XX.
  FormFields fields = {{"chunks[0][track]", "42"},
                       {"chunks[0][tm]", "09:05:07"},
                       {"name", "two words & more"},
                       {"cyr", "\xd0\xaf"}};
  Request req{Method::kPost,
              server_->Url("/form?token=" + kToken),
              {{"Content-Type", "application/x-www-form-urlencoded"}},
              EncodeForm(fields)};
  // The deadline bounds the call, so a server that never answers fails the test instead of hanging
  // it.
  auto [ctx, cancel] = Context::WithTimeout(Context(), 10s);
  Result<Response, Error> r = network_->Api().Do(ctx, req);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, R"({"status":"ok","listened":[1]})");

  // Forms() gives each recorded post as (body, content type), and exactly one post arrived.
  auto forms = Forms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].second, "application/x-www-form-urlencoded");
  EXPECT_EQ(forms[0].first,
            "chunks%5B0%5D%5Btrack%5D=42&chunks%5B0%5D%5Btm%5D=09%3A05%3A07"
            "&name=two+words+%26+more&cyr=%D0%AF");
  // The server's own form parser reads the same fields back.
  httplib::Params parsed;
  // Decoding with the server library's own parser must give back every original field and value.
  // This checks that the encoding round-trips, not just that it matches one expected string.
  httplib::detail::parse_query_text(forms[0].first, parsed);
  for (const auto& [key, value] : fields) {
    auto it = parsed.find(key);
    ASSERT_NE(it, parsed.end()) << key;
    EXPECT_EQ(it->second, value) << key;
  }
}

TEST_F(HttpsTest, HeadersReachTheServer) {
  Result<Response, Error> r =
      network_->Api().Do(Context(), Get(server_->Url("/cookie"), {{"Cookie", "token=" + kToken}}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "token=" + kToken);
}

TEST_F(HttpsTest, MediaHostNameReachesTheServerAsHost) {
  ServiceConfig config;
  config.site_domain = "zornet.localhost:" + std::to_string(server_->port());
  // MediaHost builds a URL for media host "3" from site_domain, and "/host" is appended to it. The
  // server echoes the Host header, so with port 8443 the body must be n3.zornet.localhost:8443,
  // port included.
  Result<std::string> host = config.MediaHost("3");
  ASSERT_TRUE(host.ok());
  Result<Response, Error> r = network_->Api().Do(Context(), Get(host.value() + "/host"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "n3.zornet.localhost:" + std::to_string(server_->port()));
}

TEST_F(HttpsTest, SequentialCallsReuseOneConnection) {
  for (int i = 0; i < 5; ++i) {
    Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/json")));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  std::vector<int> ports = JsonPorts();
  ASSERT_EQ(ports.size(), 5u);
  // Five calls seen from one client port mean the connection was kept and reused.
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u);
}

TEST_F(HttpsTest, EightThreadsShareTheApiClient) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 15;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          std::string q = std::to_string(t) + "-" + std::to_string(i);
          Result<Response, Error> r =
              network_->Api().Do(Context(), Get(server_->Url("/json?i=" + q)));
          // Each answer echoes its own q, so an answer handed to the wrong thread is not counted.
          if (r.ok() && r->status == 200 &&
              r->body == R"({"uid":15,"format":"flac","q":")" + q + "\"}")
            ++good;
        }
      });
    }
  }
  // All 8 × 15 = 120 calls must succeed.
  EXPECT_EQ(good.load(), kThreads * kCalls);
  std::vector<int> ports = JsonPorts();
  // Each thread holds at most one connection at a time, and connections are kept.
  EXPECT_LE(std::set<int>(ports.begin(), ports.end()).size(), static_cast<size_t>(kThreads));
}

// Two download clients and the shared API client must show three distinct ports. No download
// client reuses another's connection or the API one.
TEST_F(HttpsTest, DownloadClientsOpenTheirOwnConnections) {
  for (int i = 0; i < 2; ++i) {
    Result<std::unique_ptr<Client>> client = network_->NewDownloadClient();
    ASSERT_TRUE(client.ok()) << client.status().ToString();
    Result<Response, Error> r = client.value()->Do(Context(), Get(server_->Url("/json")));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  Result<Response, Error> r = network_->Api().Do(Context(), Get(server_->Url("/json")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<int> ports = JsonPorts();
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 3u);
}

TEST_F(HttpsTest, RequestsThatCannotBeBuiltAreInvalid) {
  // These are an unparsable address, two schemes other than https, credentials in the URL, a
  // header value with CR LF that would add a second header line, and a header name with a space.
  for (const Request& req :
       {Get("not an address"), Get("ftp://localhost/file"), Get("file:///etc/passwd"),
        Get("https://user:pw@localhost/x"), Get(server_->Url("/json"), {{"X-A", "1\r\nX-B: 2"}}),
        Get(server_->Url("/json"), {{"Bad Name", "1"}})}) {
    Result<Response, Error> r = network_->Api().Do(Context(), req);
    ASSERT_FALSE(r.ok()) << req.url;
    EXPECT_EQ(r.error().kind, ErrorKind::kInvalidRequest) << r.error().message;
  }
  // Two of the bad requests target /json, and a zero hit count shows they were rejected before
  // anything was sent.
  EXPECT_EQ(json_hits_.load(), 0);
}

TEST_F(HttpsTest, ClosedPortIsAConnectError) {
  int port = server_->port();
  // Destroying the server closes its port. The numeric address skips name lookup, so refusal shows
  // as kConnect in phase kRequest.
  server_.reset();
  Result<Response, Error> r =
      network_->Api().Do(Context(), Get("https://127.0.0.1:" + std::to_string(port) + "/json"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kConnect) << r.error().message;
  EXPECT_EQ(r.error().phase, Phase::kRequest);
}

TEST_F(HttpsTest, UnknownHostIsAResolveError) {
  // Names under .invalid never resolve, so this fails at lookup as kResolve, before any
  // connection.
  Result<Response, Error> r = network_->Api().Do(Context(), Get("https://no-such-host.invalid/x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::kResolve) << r.error().message;
}

}  // namespace
}  // namespace zorn::http::testing
