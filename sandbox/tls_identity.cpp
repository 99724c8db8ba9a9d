/*
 * Builds a two-certificate chain in memory with OpenSSL and returns the server's half together
 * with the CA certificate as PEM. makeTlsIdentity checks the extra host names, then makes both
 * keys, the self-signed CA and the server certificate, in that order, because the server
 * certificate takes its issuer name, key identifier and signature from the CA. newCertificate
 * serves both roles and addExtension attaches their extensions. Results are moved out only at the
 * end, so a failure leaves the certificate empty. The CA key is freed on return, so nothing more
 * can be signed with it.
 */
#include "tls_identity.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <random>

namespace quorvel::sandbox {

namespace {

using Cert = std::unique_ptr<X509, X509Free>;
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// P-256 keys: quick to make at every start, and every TLS stack takes them.
PKey newKey() { return PKey(EVP_EC_gen("P-256")); }

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
  // worked.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// With a null issuer and issuerKey the certificate signs itself, as the CA does; pass both or
// neither. altNames is read for server certificates alone. Null comes back if an extension or the
// signature fails.
Cert newCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                    const std::string& altNames = "") {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  std::random_device random;
  // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // Serial numbers differ per run, so a client that cached an earlier run's
  // certificate never takes this one for it.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(random() & 0x7fffffff));
  // Backdating by an hour lets a client whose clock runs a little behind accept the certificate;
  // it expires after 30 days.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvel sandbox"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The public key must be set by now, since "hash" is computed from it. "keyid:always" copies the
  // issuer's subject key identifier and fails if there is none, so the CA branch has to add one.
  const bool ok = authority ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                                  addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                                  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash")
                            : addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                                  addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
                                  addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                                  addExtension(cert.get(), signer, NID_subject_alt_name, altNames.c_str()) &&
                                  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (!ok) return nullptr;
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

std::string opensslError(const char* what) {
  char buf[256] = "";
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

}  // namespace

TlsIdentity makeTlsIdentity(std::string* error, const std::vector<std::string>& extraNames) {
  TlsIdentity out;
  std::string altNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
  for (const auto& name : extraNames) {
    // Written into OpenSSL's own list syntax: a comma or colon would add entries.
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                            std::string::npos) {
      if (error != nullptr) *error = "not a host name for the certificate: " + name;
      return out;
    }
    altNames += ",DNS:" + name;
  }
  PKey caKey = newKey();
  PKey serverKey = newKey();
  if (!caKey || !serverKey) {
    if (error != nullptr) *error = opensslError("cannot make a TLS key");
    return out;
  }
  Cert ca = newCertificate("quorvel sandbox CA", caKey.get(), nullptr, nullptr, true);
  // A failed CA gives a null server as well, so the single check below covers both certificates.
  Cert server = ca ? newCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false, altNames) : nullptr;
  if (!server) {
    if (error != nullptr) *error = opensslError("cannot make a TLS certificate");
    return out;
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
  if (!pem || PEM_write_bio_X509(pem.get(), ca.get()) != 1) {
    if (error != nullptr) *error = opensslError("cannot write the CA certificate");
    return out;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(pem.get(), &data);
  // data points into the BIO's own buffer, so the text is copied before pem frees it on return.
  out.caPem.assign(data, static_cast<std::size_t>(size));
  out.certificate = std::move(server);
  out.key = std::move(serverKey);
  return out;
}

}  // namespace quorvel::sandbox
