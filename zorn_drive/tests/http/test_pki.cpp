#include "test_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorn::http::testing {
namespace {

void Run(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << "failed: " << command;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorn-http-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

KeyPair MakeCa(const TempDir& dir, const std::string& name) {
  KeyPair ca{dir.File(name + ".pem"), dir.File(name + ".key")};
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=" +
      name + "' -keyout '" + ca.key_file + "' -out '" + ca.cert_file +
      "'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  return ca;
}

KeyPair MakeServerCert(const TempDir& dir, const KeyPair& ca, const std::string& name,
                       const std::string& names) {
  KeyPair server{dir.File(name + ".pem"), dir.File(name + ".key")};
  std::string csr = dir.File(name + ".csr");
  std::string ext = dir.File(name + ".ext");
  WriteFile(ext, "subjectAltName=" + names +
                     "\n"
                     "basicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost'"
      " -keyout '" +
      server.key_file + "' -out '" + csr + "'");
  Run("openssl x509 -req -days 2 -in '" + csr + "' -CA '" + ca.cert_file + "' -CAkey '" +
      ca.key_file + "' -CAcreateserial -out '" + server.cert_file + "' -extfile '" + ext + "'");
  return server;
}

std::string MakeHashedCertDir(const TempDir& dir, const std::string& name,
                              const std::vector<KeyPair>& certs) {
  const std::filesystem::path folder = dir.path() / name;
  std::filesystem::create_directory(folder);
  for (const KeyPair& cert : certs) {
    const std::filesystem::path from = cert.cert_file;
    std::filesystem::copy_file(from, folder / from.filename());
  }
  Run("openssl rehash '" + folder.string() + "'");
  return folder.string();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zorn::http::testing
