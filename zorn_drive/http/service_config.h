// The addresses of the service and the extra CA to trust, as configured for this run.
//
// The build sets defaults (ZORN_DEFAULT_API_HOST, ZORN_DEFAULT_SITE_DOMAIN,
// ZORN_DEFAULT_SITE_ADDRESS); the environment variables ZORN_API_HOST, ZORN_SITE_DOMAIN,
// ZORN_SITE_ADDRESS and ZORN_CA_FILE override them. An unset or empty variable keeps the
// default.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace zorn {

struct ServiceConfig {
  std::string api_host;      // https://host[:port], without a trailing "/"
  std::string site_domain;   // domain[:port] of the media hosts
  std::string site_address;  // shown in messages and as the volume label
  std::string ca_file;       // an extra PEM CA file to trust; empty for none

  using GetEnv = std::function<const char*(const char* name)>;

  // Reads the variables through `getenv` (the process environment by default). Fails with
  // a text naming the variable when the API host or the site domain is malformed, and when
  // the API host is not an https address.
  static Result<ServiceConfig> FromEnvironment(const GetEnv& getenv = DefaultGetEnv);

  // The address of media server `server`: "https://n" + server + "." + site_domain.
  // `server` comes from the service's track lists, so it must be a non-empty run of ASCII
  // letters and digits: anything else could change the host the request goes to.
  Result<std::string> MediaHost(std::string_view server) const;

 private:
  static const char* DefaultGetEnv(const char* name);
};

}  // namespace zorn
