// Throwaway certificate authorities and server certificates for HTTPS tests, made with the
// openssl command line in a temporary folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zorn::http::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct KeyPair {
  std::string cert_file;
  std::string key_file;
};

// A self-signed CA named `name` in `dir`. Empty files on failure (the test then fails on
// the first use).
KeyPair MakeCa(const TempDir& dir, const std::string& name);

inline const std::string kLoopbackNames = "DNS:localhost,IP:127.0.0.1,DNS:*.zornet.localhost";

// A server certificate signed by `ca`, valid for `names` (subjectAltName entries; by default
// localhost, 127.0.0.1 and *.zornet.localhost).
KeyPair MakeServerCert(const TempDir& dir, const KeyPair& ca, const std::string& name,
                       const std::string& names = kLoopbackNames);

// A folder `name` in `dir` holding copies of `certs` under their subject-hash names
// ("1a2b3c4d.0"), as a system's CA folder holds its certificates; its path.
std::string MakeHashedCertDir(const TempDir& dir, const std::string& name,
                              const std::vector<KeyPair>& certs);

// Writes `text` to `path`.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace zorn::http::testing
