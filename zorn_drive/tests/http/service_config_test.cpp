#include "http/service_config.h"

#include <gtest/gtest.h>

#include <map>

namespace zorn {
namespace {

// An environment made of the given variables only.
ServiceConfig::GetEnv Env(std::map<std::string, std::string> vars) {
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [shared](const char* name) -> const char* {
    auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

TEST(ServiceConfig, BuildDefaultsWhenNothingIsSet) {
  Result<ServiceConfig> config = ServiceConfig::FromEnvironment(Env({}));
  ASSERT_TRUE(config.ok()) << config.status().ToString();
  std::string default_api = ZORN_DEFAULT_API_HOST;
  if (default_api.ends_with("/")) default_api.pop_back();
  EXPECT_EQ(config->api_host, default_api);
  EXPECT_EQ(config->site_domain, ZORN_DEFAULT_SITE_DOMAIN);
  EXPECT_EQ(config->site_address, ZORN_DEFAULT_SITE_ADDRESS);
  EXPECT_EQ(config->ca_file, "");
}

TEST(ServiceConfig, EmptyVariablesKeepTheDefaults) {
  Result<ServiceConfig> config = ServiceConfig::FromEnvironment(
      Env({{"ZORN_API_HOST", ""}, {"ZORN_SITE_DOMAIN", ""}, {"ZORN_SITE_ADDRESS", ""}}));
  ASSERT_TRUE(config.ok()) << config.status().ToString();
  EXPECT_EQ(config->site_domain, ZORN_DEFAULT_SITE_DOMAIN);
  EXPECT_EQ(config->site_address, ZORN_DEFAULT_SITE_ADDRESS);
}

TEST(ServiceConfig, EnvironmentOverridesDefaults) {
  Result<ServiceConfig> config =
      ServiceConfig::FromEnvironment(Env({{"ZORN_API_HOST", "https://localhost:4431/"},
                                          {"ZORN_SITE_DOMAIN", "zornet.localhost:4431"},
                                          {"ZORN_SITE_ADDRESS", "zornet.localhost"},
                                          {"ZORN_CA_FILE", "/tmp/ca.pem"}}));
  ASSERT_TRUE(config.ok()) << config.status().ToString();
  EXPECT_EQ(config->api_host, "https://localhost:4431");  // trailing "/" dropped
  EXPECT_EQ(config->site_domain, "zornet.localhost:4431");
  EXPECT_EQ(config->site_address, "zornet.localhost");
  EXPECT_EQ(config->ca_file, "/tmp/ca.pem");
}

class BadApiHost : public ::testing::TestWithParam<std::string> {};

TEST_P(BadApiHost, IsRejectedNamingTheVariable) {
  Result<ServiceConfig> config =
      ServiceConfig::FromEnvironment(Env({{"ZORN_API_HOST", GetParam()}}));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.status().code(), Status::Code::kInvalidArgument);
  EXPECT_NE(config.status().message().find("ZORN_API_HOST"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, BadApiHost,
                         ::testing::Values("localhost:4431", "ftp://localhost", "https://",
                                           "http://127.0.0.1:8080", "http://api.zornet.example",
                                           "https://host/path", "https://host?x=1",
                                           "https://user@host", "https://host:", "https://ho st",
                                           "https://host:12a", "https://[::1"));

TEST(ServiceConfig, AcceptsPlainHostsPortsAndIpLiterals) {
  for (const char* host : {"https://api.zornet.example", "https://127.0.0.1:8080",
                           "https://[::1]:4431", "https://localhost:4431"}) {
    Result<ServiceConfig> config = ServiceConfig::FromEnvironment(Env({{"ZORN_API_HOST", host}}));
    ASSERT_TRUE(config.ok()) << host << ": " << config.status().ToString();
    EXPECT_EQ(config->api_host, host);
  }
}

TEST(ServiceConfig, RejectsSiteDomainThatIsNotDomainAndPort) {
  for (const char* domain : {"https://zornet.localhost", "zornet.localhost/x", "evil.com@z",
                             "zornet.localhost:", "zor net"}) {
    Result<ServiceConfig> config =
        ServiceConfig::FromEnvironment(Env({{"ZORN_SITE_DOMAIN", domain}}));
    ASSERT_FALSE(config.ok()) << domain;
    EXPECT_NE(config.status().message().find("ZORN_SITE_DOMAIN"), std::string::npos);
  }
}

struct MediaCase {
  std::string server;
  bool valid;
};

class MediaHost : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaHost, BuildsOnlyFromLettersAndDigits) {
  ServiceConfig config;
  config.site_domain = "zornet.localhost:4431";
  Result<std::string> host = config.MediaHost(GetParam().server);
  if (GetParam().valid) {
    ASSERT_TRUE(host.ok()) << host.status().ToString();
    EXPECT_EQ(host.value(), "https://n" + GetParam().server + ".zornet.localhost:4431");
  } else {
    ASSERT_FALSE(host.ok()) << "accepted: " << host.value();
    EXPECT_EQ(host.status().code(), Status::Code::kInvalidArgument);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, MediaHost,
                         ::testing::Values(MediaCase{"3", true}, MediaCase{"12", true},
                                           MediaCase{"a7", true}, MediaCase{"", false},
                                           MediaCase{"3,7", false}, MediaCase{"3.evil.com/", false},
                                           MediaCase{"3/x?", false}, MediaCase{"3@evil.com", false},
                                           MediaCase{"3:80", false}, MediaCase{"3 ", false},
                                           MediaCase{"a-b", false}, MediaCase{"3#", false},
                                           MediaCase{"\xef\xbc\x93", false}));  // fullwidth 3

}  // namespace
}  // namespace zorn
