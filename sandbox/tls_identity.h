#pragma once
// A certificate authority made for one run of the sandbox, and a server
// certificate it signed for 127.0.0.1, ::1, localhost and any further host
// names asked for: what `--tls` serves with. Clients trust the run's CA (written out as PEM) and nothing else
// changes for them.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::sandbox {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

struct TlsIdentity {
  std::unique_ptr<X509, X509Free> certificate;  // the server's, signed by the CA
  std::unique_ptr<EVP_PKEY, PKeyFree> key;      // the server's
  std::string caPem;                            // the CA certificate
};

// Empty certificate on failure, with `error` set.
TlsIdentity makeTlsIdentity(std::string* error, const std::vector<std::string>& extraNames = {});

}  // namespace quorvel::sandbox
