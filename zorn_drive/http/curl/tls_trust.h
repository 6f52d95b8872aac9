// Which certificate authorities the HTTP client trusts: the system's store, plus one extra
// PEM file when ZORN_CA_FILE names one (the emulator's CA in tests and the demo).
//
// libcurl takes a single CA bundle: naming the extra file as the bundle would replace the
// system's instead of adding to it. So both are read into one PEM text that every handle
// uses as its bundle.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"

namespace zorn::http {

struct TrustOptions {
  std::string extra_ca_file = {};  // empty: trust the system store alone
  std::string system_bundle = {};  // empty: libcurl's built-in CA bundle
};

// The PEM text to trust, the system bundle followed by the extra file; null when there is
// no extra file, so libcurl's own defaults apply unchanged. Fails when either file cannot be
// read or holds no certificate.
Result<std::shared_ptr<const std::string>> LoadTrust(const TrustOptions& options);

// The path of libcurl's built-in CA bundle, or empty when it has none.
std::string DefaultSystemBundle();

}  // namespace zorn::http
