// The X.509 DER form of a certificate, rebuilt byte for byte as its issuer
// encoded it, so that signatures over the TBSCertificate verify.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string>

#include "tandrel/cert/cert.h"
#include "tandrel/cert/der.h"
#include "tandrel/cert/ecdsa.h"

namespace tandrel::cert {
namespace {

using B = std::vector<std::uint8_t>;

// OID contents only; oid() adds tag and length. kTrue, in contrast, is a whole DER BOOLEAN and is
// inserted as it stands.
const B kEcdsaWithSha256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const B kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const B kPrime256v1 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const B kTrue = {0x01, 0x01, 0xFF};

// The view borrows s, so a temporary string is good only until the end of the full expression that
// makes it.
ByteView Text(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

B oid(const B& content) { return der(0x06, {content}); }

// The attribute OID of a DN attribute type (1 to 23).
B oidAttr(std::uint8_t type) {
  static constexpr std::uint8_t kStandard[16] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B,
                                                 0x0C, 0x29, 0x2A, 0x2B, 0x2C, 0x2E, 0x41, 0};
  // Type 8 takes index 7, 0x0B, which gives OID 2.5.4.11.
  if (type >= 1 && type <= 15) return oid({0x55, 0x04, kStandard[type - 1]});
  if (type == 16) return oid({0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19});
  // Types 17 to 23 end in 1 to 7.
  return oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01, static_cast<std::uint8_t>(type - 16)});
}

// Extended key purposes 1 to 6: serverAuth, clientAuth, codeSigning,
// emailProtection, timeStamping, OCSPSigning.
B oidKeyPurpose(std::uint8_t purpose) {
  static constexpr std::uint8_t kLast[7] = {0, 1, 2, 3, 4, 8, 9};
  const std::uint8_t x = purpose <= 6 ? kLast[purpose] : purpose;
  return oid({0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, x});
}

B encodeDN(const DN& dn) {
  B rdns;
  for (const Attr& a : dn.Attrs) {
    std::uint8_t tag = 0x0C;  // UTF8String
    std::string value = a.Text;
    // Tested before IsMatter, which also holds for type 22: a CAT has 8 hex digits, not 16, so
    // 0x00010001 becomes "00010001".
    if (a.Type == 22) {
      value = fmt::format("{:08X}", a.Value);
    } else if (a.IsMatter()) {
      value = fmt::format("{:016X}", a.Value);
    } else if (a.Type == 16) {
      tag = 0x16;  // IA5String
    } else if (a.Printable) {
      tag = 0x13;  // PrintableString
    }
    const B atv = der(0x30, {oidAttr(a.Type), der(tag, {Text(value)})});
    // Each attribute gets a SET of its own, so the order of Attrs is kept.
    const B rdn = der(0x31, {atv});
    rdns.insert(rdns.end(), rdn.begin(), rdn.end());
  }
  return der(0x30, {rdns});
}

B encodeTime(std::uint32_t t) {
  // Zero means no expiry and has a fixed text.
  if (t == 0) return der(0x18, {Text("99991231235959Z")});
  using namespace std::chrono;
  const auto tp = EpochTime(t);
  const auto day = floor<days>(tp);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(tp - day)};
  const int y = static_cast<int>(ymd.year());
  const auto rest = fmt::format("{:02}{:02}{:02}{:02}{:02}Z", static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                hms.seconds().count());
  // UTCTime has two year digits and serves up to 2049; from 2050 on the four-digit GeneralizedTime
  // is used.
  if (y < 2050) return der(0x17, {Text(fmt::format("{:02}", y % 100) + rest)});
  return der(0x18, {Text(fmt::format("{:04}", y) + rest)});
}

// DER leaves out default values, so a non-critical extension has no flag at all, not a FALSE.
B extension(const B& id, bool critical, const B& value) {
  return der(0x30, {oid(id), critical ? ByteView(kTrue) : ByteView(), der(0x04, {value})});
}

B encodeExtensions(const Cert& c) {
  B all;
  // Index of the next future extension: the n-th tag 6 takes the n-th entry, so the order must not
  // list more of them than exist.
  std::size_t future = 0;
  for (std::uint8_t tag : c.extensionOrder()) {
    B ext;
    switch (tag) {
      case 1: {
        B content;
        // A false is-CA is omitted as the default, which leaves an empty SEQUENCE for a node.
        if (c.IsCA) content = kTrue;
        if (c.PathLen >= 0) {
          const B pl = derSmallInt(static_cast<std::uint8_t>(c.PathLen));
          content.insert(content.end(), pl.begin(), pl.end());
        }
        ext = extension({0x55, 0x1D, 0x13}, true, der(0x30, {content}));
        break;
      }
      case 2:
        ext = extension({0x55, 0x1D, 0x0F}, true, derBits(c.KeyUsage));
        break;
      case 3: {
        B purposes;
        // The dereference relies on extensionOrder listing tag 3 only when the field is set; tags
        // 4 and 5 rely on the same.
        for (std::uint8_t p : *c.ExtKeyUsage) {
          const B o = oidKeyPurpose(p);
          purposes.insert(purposes.end(), o.begin(), o.end());
        }
        ext = extension({0x55, 0x1D, 0x25}, true, der(0x30, {purposes}));
        break;
      }
      case 4:
        ext = extension({0x55, 0x1D, 0x0E}, false, der(0x04, {*c.SubjectKeyID}));
        break;
      case 5:
        ext = extension({0x55, 0x1D, 0x23}, false, der(0x30, {der(0x80, {*c.AuthorityKeyID})}));
        break;
      case 6:
        // Already a complete Extension in DER, so it is copied without wrapping.
        ext = c.FutureExtensions[future++];
        break;
    }
    all.insert(all.end(), ext.begin(), ext.end());
  }
  return der(0xA3, {der(0x30, {all})});
}

B algorithm() { return der(0x30, {oid(kEcdsaWithSha256)}); }

}  // namespace

// Rebuilt from the fields on each call, including the recorded extension order. Changing a signed
// field afterwards makes the signature fail.
Bytes Cert::TBS() const {
  const B version = der(0xA0, {derSmallInt(2)});
  // The serial goes in unnormalized: 80 01 becomes 02 02 80 01, with no zero in front.
  const B serial = der(0x02, {SerialNumber});
  const B validity = der(0x30, {encodeTime(NotBefore), encodeTime(NotAfter)});
  // A BIT STRING starts with its count of unused bits, here none.
  const std::uint8_t zero[] = {0};
  const B spki = der(0x30, {der(0x30, {oid(kEcPublicKey), oid(kPrime256v1)}), der(0x03, {zero, PublicKey})});
  return der(0x30, {version, serial, algorithm(), encodeDN(Issuer), validity, encodeDN(Subject), spki,
                    encodeExtensions(*this)});
}

Bytes Cert::X509() const {
  const std::uint8_t zero[] = {0};
  // A signature that rawToDER rejects, such as one of 63 bytes, leaves an empty BIT STRING; no
  // error is reported.
  const B sig = rawToDER(Signature).value_or(B{});
  return der(0x30, {TBS(), algorithm(), der(0x03, {zero, sig})});
}

// Issuer, AuthorityKeyID and the other fields must be final before this call, as in Issue. On
// failure the old Signature stays.
platform::Result<void> Cert::Sign(const platform::EcPrivateKey& key) {
  auto sig = SignRaw(key, TBS());
  if (!sig) return platform::Fail(sig.error());
  Signature.assign(sig->begin(), sig->end());
  return {};
}

// Covers the signature alone; names, validity and the CA flag are not compared.
platform::Result<void> Cert::CheckSignatureFrom(ByteView issuer_public_key) const {
  return VerifyRaw(issuer_public_key, TBS(), Signature);
}

}  // namespace tandrel::cert
