#include "http/curl/tls_trust.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "http/curl/curl_handles.h"

namespace zorn::http {
namespace {

Result<std::string> ReadPem(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::FromErrno(errno, std::string("cannot read ") + what + " " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Status::FromErrno(errno, std::string("cannot read ") + what + " " + path);
  if (text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return Status::Corruption(std::string(what) + " " + path + " holds no PEM certificate");
  return text.str();
}

}  // namespace

std::string DefaultSystemBundle() {
  EnsureCurlInitialised();
  EasyHandle probe(curl_easy_init());
  char* path = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &path) != CURLE_OK || !path)
    return {};
  return path;
}

Result<std::shared_ptr<const std::string>> LoadTrust(const TrustOptions& options) {
  if (options.extra_ca_file.empty()) return std::shared_ptr<const std::string>();
  std::string system_path =
      options.system_bundle.empty() ? DefaultSystemBundle() : options.system_bundle;
  if (system_path.empty())
    return Status::NotFound("no system CA bundle to combine with the extra CA file");
  Result<std::string> system = ReadPem(system_path, "the system CA bundle");
  if (!system.ok()) return system.status();
  Result<std::string> extra = ReadPem(options.extra_ca_file, "the CA file");
  if (!extra.ok()) return extra.status();
  auto pem = std::make_shared<std::string>(std::move(system.value()));
  pem->append("\n");
  pem->append(extra.value());
  return std::shared_ptr<const std::string>(std::move(pem));
}

}  // namespace zorn::http
