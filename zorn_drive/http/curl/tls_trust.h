// Which certificate authorities the HTTP client trusts: the system's store, plus one extra
// PEM file when ZORN_CA_FILE names one (the emulator's CA in tests and the demo).
//
// The system's store is taken as a folder of certificates named by their subject's hash
// when libcurl has one (as Debian's has), else as libcurl's bundle file. A folder costs a
// handshake almost nothing: TLS reads only the issuers the peer's chain names. A bundle is
// decoded whole at every handshake, some 20-40 ms of CPU for the 140-odd certificates of a
// system bundle, which a start-up or a new download would pay each time.
//
// libcurl takes a single CA bundle: naming the extra file as the bundle would replace the
// system's bundle instead of adding to it. So with a system folder the extra file is the
// bundle, handed over as PEM text; without one, the system bundle and the extra file are
// read into one PEM text that every handle uses as its bundle.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"

namespace zorn::http {

struct TrustOptions {
  std::string extra_ca_file = {};  // empty: trust the system store alone
  // The system store. Both empty: libcurl's built-in folder when it holds certificates, else
  // libcurl's built-in bundle. A folder named here wins over a bundle named here; a bundle is
  // only read to be combined with the extra file (alone, libcurl reads its own).
  std::string system_bundle = {};
  std::string system_dir = {};
};

// What every handle of a client is told to trust.
struct Trust {
  // The PEM text handed over as the CA bundle: the extra file alone (with `dir`), or the
  // system bundle followed by the extra file; null: no PEM text, the system store alone.
  std::shared_ptr<const std::string> pem;
  // The system store as a folder of hashed certificates; libcurl's bundle file is then not
  // read. Empty: libcurl's default files (its bundle and its folder, where it has them).
  std::string dir;
};

// The trust for `options`. Fails when the extra file or the system bundle it needs cannot be
// read or holds no certificate, or when the folder named in options holds no certificate.
Result<Trust> LoadTrust(const TrustOptions& options);

// The path of libcurl's built-in CA bundle, or empty when it has none.
std::string DefaultSystemBundle();

// The path of libcurl's built-in CA folder, or empty when it has none.
std::string DefaultSystemDir();

// True when `path` is a folder holding at least one certificate under a subject-hash name
// ("1a2b3c4d.0"), the names TLS looks issuers up by.
bool IsHashedCertDir(const std::string& path);

}  // namespace zorn::http
