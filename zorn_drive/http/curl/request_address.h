// Request addresses as the HTTP client checks and names them. Addresses of the service
// carry the session token in their query and in Cookie headers, so whatever names a
// request in an error text goes through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "http/http.h"

namespace zorn::http {

// An address that libcurl will accept: https, a host, no user name or password.
struct CheckedAddress {
  std::string url;       // as given, for the transfer
  std::string redacted;  // scheme://host[:port]/path, without query or fragment
  std::string query;     // the query without "?", empty when there is none
};

Result<CheckedAddress> CheckAddress(std::string_view url);

// The texts that must never appear in an error message about `req`: its whole query, its
// Cookie and Authorization header values, and the values of its query parameters, of
// "name=value" pairs joined to its path by "&", and of its cookies that are at least 8 bytes
// long (shorter ones are counts and format names).
std::vector<std::string> SecretsOf(const CheckedAddress& address, const Request& req);

// `text` with every occurrence of every secret replaced by "[redacted]". Longer secrets
// are replaced first so a secret that contains another is removed whole.
std::string Redact(std::string text, std::vector<std::string> secrets);

}  // namespace zorn::http
