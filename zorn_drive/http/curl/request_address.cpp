#include "http/curl/request_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "http/curl/curl_handles.h"

namespace zorn::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed address; empty when the address has no such part.
std::string Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string copy = text;
  curl_free(text);
  return copy;
}

constexpr size_t kMinSecretLength = 8;

// Values of "name=value" pairs separated by `separator`, of at least kMinSecretLength bytes:
// shorter values (a count, a format name) carry no secret, and replacing them everywhere
// would garble the rest of the text.
void AddPairValues(std::string_view pairs, char separator, std::vector<std::string>& secrets) {
  while (!pairs.empty()) {
    size_t end = pairs.find(separator);
    std::string_view pair = pairs.substr(0, end);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.size() - eq - 1 >= kMinSecretLength)
      secrets.emplace_back(pair.substr(eq + 1));
    pairs = end == std::string_view::npos ? std::string_view() : pairs.substr(end + 1);
  }
}

}  // namespace

Result<CheckedAddress> CheckAddress(std::string_view url) {
  EnsureCurlInitialised();
  UrlHandle parsed(curl_url());
  if (!parsed) return Status::IoError("cannot parse the request address: out of memory");
  std::string text(url);
  // The address itself is never part of the error: it may carry the token.
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return Status::InvalidArgument("malformed request address");
  std::string scheme = Part(parsed.get(), CURLUPART_SCHEME);
  // Every request of the service carries the session token: only https is fetched.
  if (scheme != "https") return Status::InvalidArgument("request address is not https");
  std::string host = Part(parsed.get(), CURLUPART_HOST);
  if (host.empty()) return Status::InvalidArgument("request address without a host");
  if (!Part(parsed.get(), CURLUPART_USER).empty())
    return Status::InvalidArgument("request address with user credentials");

  CheckedAddress out;
  out.url = std::move(text);
  std::string port = Part(parsed.get(), CURLUPART_PORT);
  std::string path = Part(parsed.get(), CURLUPART_PATH);
  out.redacted = scheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
  out.query = Part(parsed.get(), CURLUPART_QUERY);
  return out;
}

std::vector<std::string> SecretsOf(const CheckedAddress& address, const Request& req) {
  std::vector<std::string> secrets;
  // An address built by appending "&token=..." to a path without a query carries its
  // parameters in the path, which the error texts name.
  AddPairValues(address.redacted, '&', secrets);
  if (!address.query.empty()) {
    secrets.push_back(address.query);
    AddPairValues(address.query, '&', secrets);
  }
  for (const Header& h : req.headers) {
    bool cookie = EqualsIgnoreCase(h.name, "Cookie");
    if (!cookie && !EqualsIgnoreCase(h.name, "Authorization")) continue;
    if (!h.value.empty()) secrets.push_back(h.value);
    if (cookie) AddPairValues(h.value, ';', secrets);
  }
  return secrets;
}

std::string Redact(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  static constexpr std::string_view kMark = "[redacted]";
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kMark.size()))
      text.replace(at, secret.size(), kMark);
  }
  return text;
}

}  // namespace zorn::http
