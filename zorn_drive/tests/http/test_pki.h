// Throwaway certificate authorities and server certificates for HTTPS tests, made with the
// openssl command line in a temporary folder that is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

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

// A server certificate signed by `ca`, valid for localhost, 127.0.0.1 and
// *.zornet.localhost.
KeyPair MakeServerCert(const TempDir& dir, const KeyPair& ca, const std::string& name);

// Writes `text` to `path`.
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace zorn::http::testing
