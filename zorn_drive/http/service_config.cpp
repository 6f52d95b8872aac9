#include "http/service_config.h"

#include <fmt/format.h>

#include <cstdlib>

namespace zorn {
namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// host[:port] with a host of letters, digits, dots and hyphens. Also the authority part of
// the API host; brackets of IPv6 literals are allowed there.
bool ValidAuthority(std::string_view text, bool allow_ipv6_literal) {
  if (text.empty()) return false;
  std::string_view host = text;
  std::string_view port;
  if (allow_ipv6_literal && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos)
      return false;
    if (!rest.empty() && port.empty()) return false;
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty()) return false;
    for (char c : host)
      if (!IsAlnum(c) && c != '.' && c != '-') return false;
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (!IsDigit(c)) return false;
  return true;
}

Result<std::string> CheckApiHost(std::string value) {
  if (!value.empty() && value.back() == '/') value.pop_back();
  // Every API request carries the session token: plain http would hand it to anyone on
  // the way, so only https is accepted.
  std::string_view rest = value;
  if (!rest.starts_with("https://") || !ValidAuthority(rest.substr(8), true))
    return Status::InvalidArgument(
        fmt::format("ZORN_API_HOST must be https://host[:port], not \"{}\"", value));
  return value;
}

std::string Setting(const ServiceConfig::GetEnv& getenv, const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

const char* ServiceConfig::DefaultGetEnv(const char* name) {
  return std::getenv(name);
}

Result<ServiceConfig> ServiceConfig::FromEnvironment(const GetEnv& getenv) {
  ServiceConfig config;
  Result<std::string> api_host =
      CheckApiHost(Setting(getenv, "ZORN_API_HOST", ZORN_DEFAULT_API_HOST));
  if (!api_host.ok()) return api_host.status();
  config.api_host = std::move(api_host.value());
  config.site_domain = Setting(getenv, "ZORN_SITE_DOMAIN", ZORN_DEFAULT_SITE_DOMAIN);
  if (!ValidAuthority(config.site_domain, false))
    return Status::InvalidArgument(
        fmt::format("ZORN_SITE_DOMAIN must be domain[:port], not \"{}\"", config.site_domain));
  config.site_address = Setting(getenv, "ZORN_SITE_ADDRESS", ZORN_DEFAULT_SITE_ADDRESS);
  config.ca_file = Setting(getenv, "ZORN_CA_FILE", "");
  return config;
}

Result<std::string> ServiceConfig::MediaHost(std::string_view server) const {
  bool valid = !server.empty();
  for (char c : server) valid = valid && IsAlnum(c);
  // The text goes to the log; the rejected value may be any bytes, so it stays out.
  if (!valid) return Status::InvalidArgument("invalid media server name");
  return fmt::format("https://n{}.{}", server, site_domain);
}

}  // namespace zorn
