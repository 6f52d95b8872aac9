#include "http/curl/tls_trust.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/posix_io.h"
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

// One of libcurl's built-in CA paths (CURLINFO_CAINFO or CURLINFO_CAPATH), or empty.
std::string BuiltInPath(CURLINFO which) {
  EnsureCurlInitialised();
  EasyHandle probe(curl_easy_init());
  char* path = nullptr;
  if (!probe || curl_easy_getinfo(probe.get(), which, &path) != CURLE_OK || !path) return {};
  return path;
}

// "1a2b3c4d.0": eight hexadecimal digits, a dot and a number, as a certificate is named in
// a hashed folder (a revocation list is "1a2b3c4d.r0" and does not count).
bool IsHashedCertName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  for (char c : name.substr(0, dot))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  for (char c : name.substr(dot + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string DefaultSystemBundle() {
  return BuiltInPath(CURLINFO_CAINFO);
}

std::string DefaultSystemDir() {
  return BuiltInPath(CURLINFO_CAPATH);
}

bool IsHashedCertDir(const std::string& path) {
  FolderListing listing(path);
  while (std::optional<std::string> name = listing.Next())
    if (IsHashedCertName(*name)) return true;
  return false;
}

Result<Trust> LoadTrust(const TrustOptions& options) {
  Trust trust;
  if (!options.system_dir.empty()) {
    if (!IsHashedCertDir(options.system_dir))
      return Status::NotFound("the CA folder " + options.system_dir + " holds no certificate");
    trust.dir = options.system_dir;
  } else if (options.system_bundle.empty()) {
    // The built-in folder only when it is usable: one left empty (its certificates only in
    // the bundle) would make every handshake fail.
    if (std::string dir = DefaultSystemDir(); !dir.empty() && IsHashedCertDir(dir))
      trust.dir = std::move(dir);
  }
  if (options.extra_ca_file.empty()) return trust;

  Result<std::string> extra = ReadPem(options.extra_ca_file, "the CA file");
  if (!extra.ok()) return extra.status();
  if (!trust.dir.empty()) {
    trust.pem = std::make_shared<const std::string>(std::move(extra.value()));
    return trust;
  }
  std::string system_path =
      options.system_bundle.empty() ? DefaultSystemBundle() : options.system_bundle;
  if (system_path.empty())
    return Status::NotFound("no system CA bundle to combine with the extra CA file");
  Result<std::string> system = ReadPem(system_path, "the system CA bundle");
  if (!system.ok()) return system.status();
  auto pem = std::make_shared<std::string>(std::move(system.value()));
  pem->append("\n");
  pem->append(extra.value());
  trust.pem = std::move(pem);
  return trust;
}

}  // namespace zorn::http
