// Which servers the client trusts: the system store plus the extra CA file, against real
// TLS servers on loopback. A throwaway CA stands in for the system store (as a bundle file or
// as a hashed folder) so the test can show that both sources are trusted at once.
#include "http/curl/tls_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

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
    for (auto [server, ca, name, names] :
         {std::tuple{&system_server_, &system_ca_, "by-system", kLoopbackNames},
          std::tuple{&extra_server_, &extra_ca_, "by-extra", kLoopbackNames},
          std::tuple{&stranger_server_, &stranger_ca_, "by-stranger", kLoopbackNames},
          std::tuple{&elsewhere_server_, &system_ca_, "for-elsewhere",
                     std::string("DNS:elsewhere.example")}}) {
      KeyPair cert = MakeServerCert(dir_, *ca, name, names);
      ASSERT_FALSE(HasFatalFailure());
      *server = std::make_unique<TestHttpsServer>(cert);
      (*server)->routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hello", "text/plain");
      });
      ASSERT_TRUE((*server)->Start());
    }
  }

  // The outcome of one GET of `server`'s root through a client trusting `trust`.
  Result<Response, Error> Fetch(const Trust& trust, TestHttpsServer& server) {
    Result<std::unique_ptr<CurlClient>> client = CurlClient::Create(trust, 1);
    EXPECT_TRUE(client.ok());
    return client.value()->Do(Context(), Request{Method::kGet, server.Url("/"), {}, ""});
  }

  // Which of the servers a client trusting `trust` reaches: the system's and the extra
  // file's, never the stranger's, nor one whose certificate (by a trusted CA) names
  // another host.
  void ExpectSystemAndExtraOnly(const Trust& trust) {
    for (TestHttpsServer* server : {system_server_.get(), extra_server_.get()}) {
      Result<Response, Error> fetched = Fetch(trust, *server);
      ASSERT_TRUE(fetched.ok()) << server->Url("/") << ": " << fetched.error().message;
      EXPECT_EQ(fetched->body, "hello");
    }
    for (TestHttpsServer* server : {stranger_server_.get(), elsewhere_server_.get()}) {
      Result<Response, Error> fetched = Fetch(trust, *server);
      ASSERT_FALSE(fetched.ok()) << server->Url("/");
      EXPECT_EQ(fetched.error().kind, ErrorKind::kTls) << fetched.error().message;
    }
  }

  TempDir dir_;
  KeyPair system_ca_, extra_ca_, stranger_ca_;
  std::unique_ptr<TestHttpsServer> system_server_, extra_server_, stranger_server_,
      elsewhere_server_;
};

TEST_F(TlsTrustTest, TrustsTheSystemBundleAndTheExtraFileTogether) {
  Result<Trust> trust =
      LoadTrust({.extra_ca_file = extra_ca_.cert_file, .system_bundle = system_ca_.cert_file});
  ASSERT_TRUE(trust.ok()) << trust.status().ToString();
  ASSERT_TRUE(trust->dir.empty());
  ASSERT_NE(trust->pem, nullptr);
  EXPECT_EQ(*trust->pem, ReadFile(system_ca_.cert_file) + "\n" + ReadFile(extra_ca_.cert_file));
  ExpectSystemAndExtraOnly(trust.value());
}

TEST_F(TlsTrustTest, TrustsTheSystemFolderAndTheExtraFileTogether) {
  // The folder wins over a bundle: the stranger's CA named as the bundle stays untrusted.
  std::string folder = MakeHashedCertDir(dir_, "system-certs", {system_ca_});
  Result<Trust> trust = LoadTrust({.extra_ca_file = extra_ca_.cert_file,
                                   .system_bundle = stranger_ca_.cert_file,
                                   .system_dir = folder});
  ASSERT_TRUE(trust.ok()) << trust.status().ToString();
  EXPECT_EQ(trust->dir, folder);
  ASSERT_NE(trust->pem, nullptr);
  EXPECT_EQ(*trust->pem, ReadFile(extra_ca_.cert_file));  // the extra file alone
  ExpectSystemAndExtraOnly(trust.value());
}

TEST_F(TlsTrustTest, WithoutTheExtraFileItsServersAreRefused) {
  std::string folder = MakeHashedCertDir(dir_, "system-certs", {system_ca_});
  for (const TrustOptions& options : {TrustOptions{}, TrustOptions{.system_dir = folder},
                                      TrustOptions{.system_bundle = system_ca_.cert_file}}) {
    Result<Trust> trust = LoadTrust(options);
    ASSERT_TRUE(trust.ok()) << trust.status().ToString();
    EXPECT_EQ(trust->pem, nullptr);  // no PEM text: the system store alone
    Result<Response, Error> by_extra = Fetch(trust.value(), *extra_server_);
    ASSERT_FALSE(by_extra.ok()) << options.system_dir << options.system_bundle;
    EXPECT_EQ(by_extra.error().kind, ErrorKind::kTls) << by_extra.error().message;
  }
  // The system folder alone still reaches the system's server.
  Result<Response, Error> by_system = Fetch(Trust{.pem = nullptr, .dir = folder}, *system_server_);
  ASSERT_TRUE(by_system.ok()) << by_system.error().message;
}

TEST_F(TlsTrustTest, TheRealSystemStoreIsKept) {
  // This machine's libcurl names a hashed CA folder (Debian's /etc/ssl/certs): the system
  // store is that folder, and the extra file is the only PEM text.
  std::string system_dir = DefaultSystemDir();
  ASSERT_FALSE(system_dir.empty()) << "libcurl names no CA folder";
  ASSERT_TRUE(IsHashedCertDir(system_dir)) << system_dir;

  Result<Trust> trust = LoadTrust({.extra_ca_file = extra_ca_.cert_file});
  ASSERT_TRUE(trust.ok()) << trust.status().ToString();
  EXPECT_EQ(trust->dir, system_dir);
  ASSERT_NE(trust->pem, nullptr);
  EXPECT_EQ(*trust->pem, ReadFile(extra_ca_.cert_file));
  Result<Response, Error> by_extra = Fetch(trust.value(), *extra_server_);
  ASSERT_TRUE(by_extra.ok()) << by_extra.error().message;
  Result<Response, Error> by_stranger = Fetch(trust.value(), *stranger_server_);
  ASSERT_FALSE(by_stranger.ok());
  EXPECT_EQ(by_stranger.error().kind, ErrorKind::kTls) << by_stranger.error().message;

  // Without it (a libcurl without a CA folder) the real bundle is kept in front.
  std::string system_bundle = DefaultSystemBundle();
  ASSERT_FALSE(system_bundle.empty()) << "libcurl names no CA bundle";
  Result<Trust> bundled =
      LoadTrust({.extra_ca_file = extra_ca_.cert_file, .system_bundle = system_bundle});
  ASSERT_TRUE(bundled.ok()) << bundled.status().ToString();
  ASSERT_NE(bundled->pem, nullptr);
  EXPECT_EQ(*bundled->pem, ReadFile(system_bundle) + "\n" + ReadFile(extra_ca_.cert_file));
}

TEST_F(TlsTrustTest, OnlySubjectHashNamesMakeACertFolder) {
  struct Case {
    std::vector<std::string> names;
    bool hashed;
  };
  for (const Case& c :
       {Case{{"5ad8a5d6.0"}, true}, Case{{"ca.pem", "5AD8A5D6.12"}, true}, Case{{}, false},
        Case{{"ca.pem", "README"}, false}, Case{{"5ad8a5d6.r0"}, false},  // a revocation list
        Case{{"5ad8a5d.0", "5ad8a5d6.", "5ad8a5dg.0", "5ad8a5d6.0x"}, false}}) {
    TempDir folder;
    for (const std::string& name : c.names) WriteFile(folder.File(name), "x");
    EXPECT_EQ(IsHashedCertDir(folder.path().string()), c.hashed)
        << ::testing::PrintToString(c.names);
  }
  EXPECT_FALSE(IsHashedCertDir(dir_.File("missing")));

  // A folder named in the options must hold certificates; the built-in one is only skipped.
  TempDir empty;
  Result<Trust> trust = LoadTrust({.system_dir = empty.path().string()});
  ASSERT_FALSE(trust.ok());
  EXPECT_EQ(trust.status().code(), Status::Code::kNotFound) << trust.status().ToString();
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
    for (const TrustOptions& options :
         {TrustOptions{.extra_ca_file = c.file, .system_bundle = system_ca_.cert_file},
          TrustOptions{.extra_ca_file = c.file}}) {
      Result<Trust> trust = LoadTrust(options);
      ASSERT_FALSE(trust.ok()) << c.file;
      EXPECT_EQ(trust.status().code(), c.code) << trust.status().ToString();
      EXPECT_NE(trust.status().message().find(c.file), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zorn::http::testing
