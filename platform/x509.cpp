/*
 * Builds self-signed P-256 certificates with OpenSSL and computes the hash by which a client can
 * recognise one. MakeSelfSigned fills an X509 object step by step, has AddExtensions attach the
 * extensions (with the alternative names from AltNames), signs it last and prints certificate and
 * key as PEM through memory BIOs. CertPin goes the other way, from PEM text to DER and on to a
 * hash. Most OpenSSL objects sit in the unique_ptr aliases, so an early return frees them; raw
 * pointers remain where ownership passes to another object or OpenSSL allocates a buffer.
 */
#include "platform/x509.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/strings.h"

namespace platform {

namespace {

// The free function is a template argument and not a stored pointer, so an alias below is built
// from the object alone.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Bits = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using Basic = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using Usage = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
using Big = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

Error Failed(std::string_view what) { return Errorf("x509: {} failed", what); }

// The pointer from BIO_get_mem_data leads into the BIO's own buffer, so the text is copied out
// while the BIO still lives. The length is passed along because that buffer has no terminating
// NUL.
std::string BioText(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// On an early return the list frees itself together with the entries pushed so far.
Result<Names> AltNames(const SelfSignedParams& params) {
  Names names(GENERAL_NAMES_new());
  if (!names) return Fail(Failed("names"));
  for (const std::string& dns : params.dns_names) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    // The free functions accept null, so one branch cleans up whichever of the two allocations
    // succeeded.
    if (g == nullptr || s == nullptr || ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size())) != 1) {
      GENERAL_NAME_free(g);
      ASN1_IA5STRING_free(s);
      return Fail(Failed("DNS name"));
    }
    // From here g owns s, and after the push the list owns g; neither may be freed on its own any
    // more.
    GENERAL_NAME_set0_value(g, GEN_DNS, s);
    sk_GENERAL_NAME_push(names.get(), g);
  }
  for (const std::string& ip : params.ip_addresses) {
    unsigned char raw[16];
    int len = 0;
    // inet_pton reads a C string: a NUL would end the address early.
    if (ip.find('\0') != std::string::npos) {
      return Fail(Errorf("x509: bad IP address {}", Quote(ip)));
    } else if (::inet_pton(AF_INET, ip.c_str(), raw) == 1) {
      len = 4;
    } else if (::inet_pton(AF_INET6, ip.c_str(), raw) == 1) {
      len = 16;
    } else {
      return Fail(Errorf("x509: bad IP address {}", Quote(ip)));
    }
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    if (g == nullptr || s == nullptr || ASN1_OCTET_STRING_set(s, raw, len) != 1) {
      GENERAL_NAME_free(g);
      ASN1_OCTET_STRING_free(s);
      return Fail(Failed("IP address"));
    }
    GENERAL_NAME_set0_value(g, GEN_IPADD, s);
    sk_GENERAL_NAME_push(names.get(), g);
  }
  return names;
}

// X509_add1_ext_i2d stores an encoding of the value, so the objects made here stay owned here. The
// argument after the value is the critical flag: 1 for key usage and basic constraints, 0 for the
// other two. X509V3_ADD_DEFAULT refuses an extension that is already present, so a certificate can
// pass through here once.
Result<void> AddExtensions(X509* x, const SelfSignedParams& params) {
  Bits usage(ASN1_BIT_STRING_new());
  if (!usage || ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) != 1 ||  // digitalSignature
      X509_add1_ext_i2d(x, NID_key_usage, usage.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return Fail(Failed("key usage"));
  }
  Usage ext(sk_ASN1_OBJECT_new_null());
  if (!ext || sk_ASN1_OBJECT_push(ext.get(), OBJ_nid2obj(NID_server_auth)) <= 0 ||
      X509_add1_ext_i2d(x, NID_ext_key_usage, ext.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Fail(Failed("extended key usage"));
  }
  Basic basic(BASIC_CONSTRAINTS_new());
  // A new BASIC_CONSTRAINTS has its CA flag unset, and that default is left out of the DER, so the
  // value is an empty sequence, 30 00.
  if (!basic || X509_add1_ext_i2d(x, NID_basic_constraints, basic.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return Fail(Failed("basic constraints"));
  }
  // X.509 does not allow an empty list of alternative names, so without names the extension is
  // omitted.
  if (params.dns_names.empty() && params.ip_addresses.empty()) return {};
  auto names = AltNames(params);
  if (!names) return Fail(names.error());
  if (X509_add1_ext_i2d(x, NID_subject_alt_name, names->get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Fail(Failed("alternative names"));
  }
  return {};
}

}  // namespace

Result<PemPair> MakeSelfSigned(const SelfSignedParams& params) {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return Fail(Failed("key generation"));
  Cert x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return Fail(Failed("certificate"));

  // The bytes are read as one big-endian number: {0x01, 0x00} gives serial 256, and an empty
  // vector gives 0.
  Big serial(BN_bin2bn(params.serial.data(), static_cast<int>(params.serial.size()), nullptr));
  if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) == nullptr) {
    return Fail(Failed("serial number"));
  }
  using std::chrono::system_clock;
  if (ASN1_TIME_set(X509_getm_notBefore(x.get()), system_clock::to_time_t(params.not_before)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), system_clock::to_time_t(params.not_after)) == nullptr) {
    return Fail(Failed("validity"));
  }
  // This is the certificate's own subject, not a copy, so entries added to it need no setter
  // afterwards.
  X509_NAME* name = X509_get_subject_name(x.get());
  auto add = [&](const char* field, const std::string& v) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(v.data()),
                                      static_cast<int>(v.size()), -1, 0) == 1;
  };
  // Entries are appended, so O precedes CN. The issuer is a copy of the name as it stands, hence
  // set only after both are in.
  if ((!params.organization.empty() && !add("O", params.organization)) || !add("CN", params.common_name) ||
      X509_set_issuer_name(x.get(), name) != 1) {
    return Fail(Failed("name"));
  }
  if (X509_set_pubkey(x.get(), key.get()) != 1) return Fail(Failed("public key"));
  if (auto r = AddExtensions(x.get(), params); !r) return Fail(r.error());
  // The signature covers every field set above; a change to the certificate after this line would
  // invalidate it.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return Fail(Failed("signing"));

  Bio certOut(BIO_new(BIO_s_mem()));
  if (!certOut || PEM_write_bio_X509(certOut.get(), x.get()) != 1) return Fail(Failed("certificate PEM"));
  // The type-specific DER of an EC key is its SEC 1 form.
  unsigned char* der = nullptr;
  const int derLen = i2d_PrivateKey(key.get(), &der);
  if (derLen <= 0) return Fail(Failed("key encoding"));
  Bio keyOut(BIO_new(BIO_s_mem()));
  // The result is kept in ok and tested only after der has been cleared and freed, so a failed
  // write takes that path too.
  const bool ok = keyOut && PEM_write_bio(keyOut.get(), "EC PRIVATE KEY", "", der, derLen) > 0;
  OPENSSL_clear_free(der, static_cast<std::size_t>(derLen));
  if (!ok) return Fail(Failed("key PEM"));
  return PemPair{BioText(certOut.get()), BioText(keyOut.get())};
}

// The hash covers the DER, so different line breaks in the PEM, or text before the block, give the
// same pin.
Result<std::string> CertPin(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert x(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!x) return Fail("x509: no certificate in PEM");
  unsigned char* der = nullptr;
  const int n = i2d_X509(x.get(), &der);
  if (n <= 0) return Fail(Failed("certificate encoding"));
  const auto sum = Sha256Sum({der, static_cast<std::size_t>(n)});
  OPENSSL_free(der);
  return HexEncode(sum);
}

}  // namespace platform
