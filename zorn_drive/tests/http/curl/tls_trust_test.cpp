// Which servers the client trusts: the system store plus the extra CA file, against real
// TLS servers on loopback. A throwaway CA stands in for the system store so the test can
// show that both sources are trusted at once.
#include "http/curl/tls_trust.h"

#include <gtest/gtest.h>

#include "http/curl/http_client.h"
#include "test_https_server.h"
#include "test_pki.h"

namespace zorn::http::testing {
namespace {

class TlsTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ca_ = MakeCa(dir_, "system-ca");
    extra_ca_ = MakeCa(dir_, "extra-ca");
    stranger_ca_ = MakeCa(dir_, "stranger-ca");
    for (auto [server, ca, name] : {std::tuple{&system_server_, &system_ca_, "by-system"},
                                    std::tuple{&extra_server_, &extra_ca_, "by-extra"},
                                    std::tuple{&stranger_server_, &stranger_ca_, "by-stranger"}}) {
      KeyPair cert = MakeServerCert(dir_, *ca, name);
      ASSERT_FALSE(HasFatalFailure());
      *server = std::make_unique<TestHttpsServer>(cert);
      (*server)->routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
      });
      ASSERT_TRUE((*server)->Start());
    }
  }

  // The outcome of one GET of `server`'s root through a client trusting `pem`.
  Result<Response, Error> Fetch(std::shared_ptr<const std::string> pem, TestHttpsServer& server) {
    Result<std::unique_ptr<CurlClient>> client = CurlClient::Create(std::move(pem), 1);
    EXPECT_TRUE(client.ok());
    return client.value()->Do(Context(), Request{Method::kGet, server.Url("/"), {}, ""});
  }

  TempDir dir_;
  KeyPair system_ca_, extra_ca_, stranger_ca_;
  std::unique_ptr<TestHttpsServer> system_server_, extra_server_, stranger_server_;
};

TEST_F(TlsTrustTest, TrustsTheSystemStoreAndTheExtraFileTogether) {
  Result<std::shared_ptr<const std::string>> pem =
      LoadTrust({.extra_ca_file = extra_ca_.cert_file, .system_bundle = system_ca_.cert_file});
  ASSERT_TRUE(pem.ok()) << pem.status().ToString();

  Result<Response, Error> by_system = Fetch(pem.value(), *system_server_);
  ASSERT_TRUE(by_system.ok()) << by_system.error().message;
  EXPECT_EQ(by_system->body, "hello");
  Result<Response, Error> by_extra = Fetch(pem.value(), *extra_server_);
  ASSERT_TRUE(by_extra.ok()) << by_extra.error().message;
  EXPECT_EQ(by_extra->body, "hello");
  Result<Response, Error> by_stranger = Fetch(pem.value(), *stranger_server_);
  ASSERT_FALSE(by_stranger.ok());
  EXPECT_EQ(by_stranger.error().kind, ErrorKind::kTls) << by_stranger.error().message;
}

TEST_F(TlsTrustTest, WithoutTheExtraFileItsServersAreRefused) {
  Result<std::shared_ptr<const std::string>> pem = LoadTrust({});
  ASSERT_TRUE(pem.ok());
  EXPECT_EQ(pem.value(), nullptr);  // libcurl's own defaults
  Result<Response, Error> by_extra = Fetch(pem.value(), *extra_server_);
  ASSERT_FALSE(by_extra.ok());
  EXPECT_EQ(by_extra.error().kind, ErrorKind::kTls) << by_extra.error().message;
}

TEST_F(TlsTrustTest, TheRealSystemBundleIsKeptInFront) {
  std::string system_bundle = DefaultSystemBundle();
  ASSERT_FALSE(system_bundle.empty()) << "libcurl names no CA bundle";
  std::string system_pem = ReadFile(system_bundle);
  ASSERT_NE(system_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << system_bundle;

  Result<std::shared_ptr<const std::string>> pem =
      LoadTrust({.extra_ca_file = extra_ca_.cert_file, .system_bundle = {}});
  ASSERT_TRUE(pem.ok()) << pem.status().ToString();
  EXPECT_EQ(*pem.value(), system_pem + "\n" + ReadFile(extra_ca_.cert_file));
  Result<Response, Error> by_extra = Fetch(pem.value(), *extra_server_);
  ASSERT_TRUE(by_extra.ok()) << by_extra.error().message;
}

TEST_F(TlsTrustTest, UnusableExtraFileIsAnError) {
  std::string not_pem = dir_.File("not-a-cert.pem");
  WriteFile(not_pem, "hello\n");
  struct Case {
    std::string file;
    Status::Code code;
  };
  for (const Case& c : {Case{dir_.File("missing.pem"), Status::Code::kIoError},
                        Case{not_pem, Status::Code::kCorruption}}) {
    Result<std::shared_ptr<const std::string>> pem =
        LoadTrust({.extra_ca_file = c.file, .system_bundle = system_ca_.cert_file});
    ASSERT_FALSE(pem.ok()) << c.file;
    EXPECT_EQ(pem.status().code(), c.code) << pem.status().ToString();
    EXPECT_NE(pem.status().message().find(c.file), std::string::npos);
  }
}

}  // namespace
}  // namespace zorn::http::testing
