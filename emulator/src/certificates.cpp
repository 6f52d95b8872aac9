/*
 * Creates a throwaway certificate authority and a localhost server certificate with OpenSSL, and
 * writes them as PEM files. MakeServerCredentials generates two P-256 keys, builds and self-signs
 * the CA, then builds the server certificate and signs it with the CA key. The CA key is dropped
 * when that function returns, so only the CA certificate, the server certificate and the server
 * key survive. WriteCredentials then writes those three objects through WritePem, which takes a
 * typed writer callback.
 */
#include "certificates.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace emu {

namespace {

// One year: 365 × 24 × 3600 = 31,536,000 seconds after the moment of creation.
constexpr long kValidSeconds = 365L * 24 * 3600;

// Reads the oldest entry in OpenSSL's per-thread error queue. The text is cut to fit the 256-byte
// buffer.
std::string OpenSslError(const std::string& what) {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return what + ": " + buf;
}

// Returns null when generation fails, which callers check before building certificates.
PkeyPtr MakeKey() {
  return PkeyPtr(EVP_EC_gen("P-256"));
}

// The issuer is set in the context so values such as "keyid:always" can read the issuer's subject
// key identifier. X509_add_ext stores its own copy, so the built extension is freed here either
// way.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Returns null on any failure, including when no random bytes are available.
X509Ptr NewCertificate(EVP_PKEY* key, const char* common_name) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit of the first byte keeps the DER integer positive, since the serial is
  // read as big-endian.
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (!serial_ok) return nullptr;
  X509_set_version(cert.get(), 2);  // v3
  // Valid from an hour ago, so clocks that differ a little still accept it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zornet emulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// The mode passed to open takes effect only when the file is created, minus the umask. Unlinking
// first and requiring O_EXCL makes sure the file is new, so an old file's wider permissions cannot
// carry over.
bool WritePem(const std::string& path, mode_t mode, bool (*write)(std::FILE*, const void*),
              const void* object) {
  // Created with its final mode, so a key is never readable by others even briefly.
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    return false;
  }
  const bool ok = write(f, object);
  // fclose flushes and also closes fd. The call succeeds only if both the PEM write and the flush
  // succeeded.
  return std::fclose(f) == 0 && ok;
}

bool WriteCert(std::FILE* f, const void* cert) {
  return PEM_write_X509(f, static_cast<X509*>(const_cast<void*>(cert))) == 1;
}

// Writes the key unencrypted, since no cipher or passphrase is given.
bool WriteKey(std::FILE* f, const void* key) {
  return PEM_write_PrivateKey(f, static_cast<EVP_PKEY*>(const_cast<void*>(key)), nullptr, nullptr,
                              0, nullptr, nullptr) == 1;
}

}  // namespace

// Each failure returns only an error text; out is filled only after both certificates are signed.
ServerCredentials MakeServerCredentials() {
  ServerCredentials out;
  PkeyPtr ca_key = MakeKey();
  PkeyPtr server_key = MakeKey();
  if (!ca_key || !server_key) return {nullptr, nullptr, nullptr, OpenSslError("key generation")};

  X509Ptr ca = NewCertificate(ca_key.get(), "zornet emulator CA");
  if (!ca) return {nullptr, nullptr, nullptr, OpenSslError("CA certificate")};
  // Self-signed: the CA's issuer is its own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  // The CA's subject key identifier must be added before the server certificate's "keyid:always"
  // authority key identifier, which is copied from it.
  if (!AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
    return {nullptr, nullptr, nullptr, OpenSslError("CA certificate")};

  X509Ptr server = NewCertificate(server_key.get(), "localhost");
  if (!server) return {nullptr, nullptr, nullptr, OpenSslError("server certificate")};
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  if (!AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server.get(), ca.get(), NID_key_usage,
                    "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server.get(), ca.get(), NID_subject_alt_name,
                    "DNS:localhost,DNS:zornet.localhost,DNS:*.zornet.localhost,IP:127.0.0.1") ||
      !AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0)
    return {nullptr, nullptr, nullptr, OpenSslError("server certificate")};

  out.ca_cert = std::move(ca);
  out.server_cert = std::move(server);
  out.server_key = std::move(server_key);
  return out;
}

// Files are written in order, and the first failure stops the run, so files written before it stay
// on disk.
std::string WriteCredentials(const ServerCredentials& credentials, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create state folder " + dir + ": " + ec.message();
  const std::string base = dir + "/";
  if (!WritePem(base + "ca.pem", 0644, WriteCert, credentials.ca_cert.get()))
    return "cannot write " + base + "ca.pem";
  if (!WritePem(base + "server-cert.pem", 0644, WriteCert, credentials.server_cert.get()))
    return "cannot write " + base + "server-cert.pem";
  if (!WritePem(base + "server-key.pem", 0600, WriteKey, credentials.server_key.get()))
    return "cannot write " + base + "server-key.pem";
  return {};
}

}  // namespace emu
