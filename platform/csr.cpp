#include "platform/csr.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace platform {

Result<std::vector<std::uint8_t>> CertificateRequest(const EcPrivateKey& key, std::string_view organization) {
  auto* pkey = static_cast<EVP_PKEY*>(key.Native());
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), X509_REQ_free);
  if (!req || X509_REQ_set_version(req.get(), 0) != 1) return Fail(Error("csr: request setup failed"));
  X509_NAME* name = X509_REQ_get_subject_name(req.get());
  // A plain string type (not an MBSTRING_ one) is stored as that type as it
  // stands, so the organization stays a PrintableString.
  if (X509_NAME_add_entry_by_NID(name, NID_organizationName, V_ASN1_PRINTABLESTRING,
                                 reinterpret_cast<const unsigned char*>(organization.data()),
                                 static_cast<int>(organization.size()), -1, 0) != 1) {
    return Fail(Error("csr: subject failed"));
  }
  if (X509_REQ_set_pubkey(req.get(), pkey) != 1) return Fail(Error("csr: public key failed"));
  if (X509_REQ_sign(req.get(), pkey, EVP_sha256()) <= 0) return Fail(Error("csr: signing failed"));
  const int n = i2d_X509_REQ(req.get(), nullptr);
  if (n <= 0) return Fail(Error("csr: encoding failed"));
  std::vector<std::uint8_t> der(static_cast<std::size_t>(n));
  unsigned char* p = der.data();
  if (i2d_X509_REQ(req.get(), &p) != n) return Fail(Error("csr: encoding failed"));
  return der;
}

}  // namespace platform
