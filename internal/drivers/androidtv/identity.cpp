#include "internal/drivers/androidtv/identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>

#include "platform/hash.h"
#include "platform/hex.h"

namespace brivanta::drivers::androidtv {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

template <typename T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using BigPtr = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION, X509_EXTENSION_free>>;

platform::Error failed(std::string_view what) { return Errorf("androidtv: {} failed", what); }

std::string bioText(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

BioPtr bioOf(std::string_view s) { return BioPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size()))); }

Bytes bigBytes(const BIGNUM* n) {
  Bytes b(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, b.data());
  return b;
}

// The modulus and exponent of an RSA key; nothing for any other kind.
std::optional<RSAPublic> rsaParts(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    BN_free(e);
    return std::nullopt;
  }
  BigPtr nn(n), ee(e);
  return RSAPublic{bigBytes(n), bigBytes(e)};
}

Result<void> addExtension(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(x, ext.get(), -1) != 1) return Fail(failed("certificate extension"));
  return {};
}

}  // namespace

std::string Identity::Pin() const { return pin_.empty() ? std::string() : platform::HexEncode(pin_); }

std::string Identity::TVID() const {
  if (pin_.size() < 6) return {};
  return platform::HexEncode(std::span(pin_).first(6));
}

void Identity::PinTo(std::span<const std::uint8_t> tvCertDER) {
  const platform::Sha256Digest d = platform::Sha256Sum(tvCertDER);
  pin_.assign(d.begin(), d.end());
}

Result<Identity> NewIdentity(std::string_view commonName, platform::Clock& clock) {
  PKeyPtr key(EVP_RSA_gen(2048));
  if (!key) return Fail(failed("RSA key generation"));
  CertPtr x(X509_new());
  if (!x) return Fail(failed("certificate"));
  X509_set_version(x.get(), 2);
  // A random serial below 2^63.
  std::uint8_t serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(failed("serial"));
  serial[0] &= 0x7f;
  BigPtr sn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!sn || BN_to_ASN1_INTEGER(sn.get(), X509_get_serialNumber(x.get())) == nullptr) return Fail(failed("serial"));
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.Wall());
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_year += 20;
  const std::time_t until = timegm(&utc);
  if (ASN1_TIME_set(X509_getm_notBefore(x.get()), now - 3600) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), until) == nullptr) {
    return Fail(failed("validity"));
  }
  X509_NAME* name = X509_get_subject_name(x.get());
  const std::string cn(commonName);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1 || X509_set_pubkey(x.get(), key.get()) != 1) {
    return Fail(failed("certificate name"));
  }
  if (auto r = addExtension(x.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment"); !r) return Fail(r.error());
  if (auto r = addExtension(x.get(), NID_ext_key_usage, "clientAuth"); !r) return Fail(r.error());
  if (auto r = addExtension(x.get(), NID_basic_constraints, "critical,CA:FALSE"); !r) return Fail(r.error());
  if (X509_sign(x.get(), key.get(), EVP_sha256()) == 0) return Fail(failed("certificate signature"));
  BioPtr certOut(BIO_new(BIO_s_mem()));
  BioPtr keyOut(BIO_new(BIO_s_mem()));
  if (!certOut || !keyOut || PEM_write_bio_X509(certOut.get(), x.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(failed("PEM encoding"));
  }
  return ParseIdentity(bioText(certOut.get()), bioText(keyOut.get()), "");
}

Result<Identity> ParseIdentity(std::string_view certPEM, std::string_view keyPEM, std::string_view pinHex) {
  BioPtr cb = bioOf(certPEM);
  BioPtr kb = bioOf(keyPEM);
  if (!cb || !kb) return Fail(failed("reading PEM"));
  CertPtr x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!x) return Fail(failed("reading the client certificate"));
  PKeyPtr key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!key) return Fail(failed("reading the client key"));
  if (X509_check_private_key(x.get(), key.get()) != 1) return Fail(failed("matching the client certificate and key"));
  PKeyPtr pub(X509_get_pubkey(x.get()));
  auto parts = rsaParts(pub.get());
  if (!parts) return Fail("client certificate is not RSA");
  Identity id;
  id.certPEM_ = std::string(certPEM);
  id.keyPEM_ = std::string(keyPEM);
  id.public_ = std::move(*parts);
  if (!pinHex.empty()) {
    auto pin = platform::HexDecode(pinHex);
    if (!pin || pin->size() != 32) return Fail("the saved TV certificate is damaged; pair again");
    id.pin_ = std::move(*pin);
  }
  return id;
}

Result<RSAPublic> rsaPublicOf(std::span<const std::uint8_t> certDER) {
  const unsigned char* p = certDER.data();
  CertPtr x(d2i_X509(nullptr, &p, static_cast<long>(certDER.size())));
  if (!x) return Fail(failed("reading the TV certificate"));
  PKeyPtr pub(X509_get_pubkey(x.get()));
  auto parts = rsaParts(pub.get());
  if (!parts) return Fail("TV certificate is not RSA");
  return std::move(*parts);
}

}  // namespace brivanta::drivers::androidtv
