// Makes, at every start, a private certificate authority and a server
// certificate signed by it for localhost, 127.0.0.1, zornet.localhost and
// *.zornet.localhost, so clients trust the emulator through one CA file.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace emu {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct ServerCredentials {
  X509Ptr ca_cert;
  X509Ptr server_cert;
  PkeyPtr server_key;
  std::string error;  // set when anything failed; the rest is then empty
};

ServerCredentials MakeServerCredentials();

// Writes ca.pem, server-cert.pem and server-key.pem (mode 0600) into `dir`.
// The CA's private key is never written: it lives only for the signing.
// Returns an error text, empty on success.
std::string WriteCredentials(const ServerCredentials& credentials, const std::string& dir);

}  // namespace emu
