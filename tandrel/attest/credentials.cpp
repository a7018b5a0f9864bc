/*
 * Loads the attestation files of a folder, refuses them unless they belong together, and signs
 * with the loaded key. LoadCredentials reads all four files first, then follows a chain: the key
 * against the DAC, the DAC against the PAI, and the IDs named by the DAC against the PAI and the
 * declaration. The first step that fails ends the load, so a Credentials it returns has passed
 * them all. Development runs the same path on the folder that DevelopmentDir picks.
 */
#include "tandrel/attest/credentials.h"

#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/file.h"
#include "platform/random.h"
#include "tandrel/tlv/node.h"

namespace tandrel::attest {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The file name goes in front of the cause, so an absent declaration reads "attest: cd.der: " and
// then the reason.
platform::Result<Bytes> readBytes(const std::filesystem::path& dir, const char* name) {
  auto text = platform::ReadFile((dir / name).string());
  if (!text) return platform::Fail(platform::Wrap(text.error(), std::string("attest: ") + name));
  return Bytes(text->begin(), text->end());
}

platform::Result<X509Ptr> parseX509(const Bytes& der, const char* name) {
  // d2i_X509 moves p past what it parsed. If p then stands at the end of the buffer, the file held
  // one certificate and nothing after it.
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!x || p != der.data() + der.size()) {
    return platform::Fail(platform::Errorf("attest: {}: not one DER certificate", name));
  }
  return x;
}

// The 16-bit hexadecimal value of the Matter attestation attribute
// 1.3.6.1.4.1.37244.2.<arc> (1 vendor ID, 2 product ID) in a subject.
std::optional<std::uint16_t> matterAttr(X509* x, int arc) {
  const std::string oid = "1.3.6.1.4.1.37244.2." + std::to_string(arc);
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> obj(OBJ_txt2obj(oid.c_str(), 1), ASN1_OBJECT_free);
  X509_NAME* name = X509_get_subject_name(x);
  // Starting at -1 finds the first matching entry. A failed OID conversion also ends up as -1 and
  // counts as an absent attribute.
  const int i = obj ? X509_NAME_get_index_by_OBJ(name, obj.get(), -1) : -1;
  if (i < 0) return std::nullopt;
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  const char* b = reinterpret_cast<const char*>(ASN1_STRING_get0_data(s));
  const char* e = b + ASN1_STRING_length(s);
  std::uint16_t v = 0;
  // The value must be exactly four hex digits, which cannot overflow 16 bits: "FFF1" gives 0xFFF1,
  // while "FF1" fails on its length and "FF1G" because from_chars stops before the end.
  if (e - b != 4) return std::nullopt;
  auto [end, ec] = std::from_chars(b, e, v, 16);
  if (ec != std::errc() || end != e) return std::nullopt;
  return v;
}

// The point is written straight into pub, and its length n must fill the array; otherwise a
// shorter encoding would pass as a point with zeros at its end. The key from X509_get0_pubkey
// still belongs to the certificate and is not freed here.
platform::Result<platform::EcPoint> publicKeyOf(X509* x) {
  platform::EcPoint pub{};
  std::size_t n = 0;
  EVP_PKEY* k = X509_get0_pubkey(x);
  if (k == nullptr ||
      EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(), &n) != 1 ||
      n != pub.size()) {
    return platform::Fail(platform::Error("attest: DAC key is not a P-256 key"));
  }
  return pub;
}

// The TLV certification declaration inside the CMS SignedData must declare
// the vendor and list the product.
platform::Result<void> checkDeclaration(const Bytes& cd, std::uint16_t vendor, std::uint16_t product) {
  const unsigned char* p = cd.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cd.size())), CMS_ContentInfo_free);
  // This is the address of the content slot, so there are two things to test: no slot at all, and
  // a slot left null because the content is detached.
  ASN1_OCTET_STRING** content = cms ? CMS_get0_content(cms.get()) : nullptr;
  if (content == nullptr || *content == nullptr) {
    return platform::Fail(platform::Error("attest: cd.der: not a CMS SignedData with content"));
  }
  // A view into cms, which therefore has to outlive the decoding.
  const tlv::ByteView body(ASN1_STRING_get0_data(*content), static_cast<std::size_t>(ASN1_STRING_length(*content)));
  auto n = tlv::DecodeStruct(body);
  if (!n) return platform::Fail(platform::Wrap(n.error(), "attest: cd.der"));
  auto vid = n->Uint(1, 0xFFFF);
  // vid is a result around an optional: the first test catches a failed read, the second a field
  // without a value.
  if (!vid || !*vid) return platform::Fail(platform::Error("attest: cd.der: no vendor ID"));
  if (**vid != vendor) {
    return platform::Fail(
        platform::Errorf("attest: certification declaration is for vendor {:#x}, want {:#x}", **vid, vendor));
  }
  const tlv::Node* pids = n->Field(2);
  // An absent field 2 and an empty array both count as not listed. The type is tested before the
  // number, so an element of another type never matches.
  const bool listed = pids != nullptr && std::any_of(pids->Kids.begin(), pids->Kids.end(), [&](const tlv::Node& k) {
                        return k.Type == tlv::TypeUint && k.Element::Uint == product;
                      });
  if (!listed) {
    return platform::Fail(platform::Errorf("attest: certification declaration does not list product {:#x}", product));
  }
  return {};
}

}  // namespace

platform::Result<cert::RawSignature> Credentials::Sign(std::span<const std::uint8_t> elements,
                                                       std::span<const std::uint8_t> challenge) const {
  // SignRaw takes one message, so the parts are joined here; a verifier must join them in the same
  // order.
  Bytes msg(elements.begin(), elements.end());
  msg.insert(msg.end(), challenge.begin(), challenge.end());
  return cert::SignRaw(Key, msg);
}

platform::Result<Credentials> LoadCredentials(const std::string& dir) {
  auto dac = readBytes(dir, "dac-cert.der");
  if (!dac) return platform::Fail(dac.error());
  auto pai = readBytes(dir, "pai-cert.der");
  if (!pai) return platform::Fail(pai.error());
  auto cd = readBytes(dir, "cd.der");
  if (!cd) return platform::Fail(cd.error());
  auto pem = readBytes(dir, "dac-key.pem");
  if (!pem) return platform::Fail(pem.error());
  auto key = platform::EcPrivateKey::FromPem(std::string_view(reinterpret_cast<const char*>(pem->data()), pem->size()));
  // Wiped before the key is tested, so the return on a failed parse comes after it too.
  platform::Wipe(*pem);
  if (!key) return platform::Fail(platform::Wrap(key.error(), "attest: dac-key.pem"));

  auto dacx = parseX509(*dac, "dac-cert.der");
  if (!dacx) return platform::Fail(dacx.error());
  auto paix = parseX509(*pai, "pai-cert.der");
  if (!paix) return platform::Fail(paix.error());
  auto pub = publicKeyOf(dacx->get());
  if (!pub) return platform::Fail(pub.error());
  if (*pub != key->PublicKey()) return platform::Fail(platform::Error("attest: key does not match the DAC"));
  // X509_verify gives 1 for a good signature, 0 for a bad one and a negative number when it cannot
  // check, so only 1 will do.
  if (X509_verify(dacx->get(), X509_get0_pubkey(paix->get())) != 1) {
    return platform::Fail(platform::Error("attest: DAC is not issued by the PAI"));
  }
  const auto vid = matterAttr(dacx->get(), 1);
  const auto pid = matterAttr(dacx->get(), 2);
  if (!vid || !pid) return platform::Fail(platform::Error("attest: DAC names no vendor and product ID"));
  if (auto pai_vid = matterAttr(paix->get(), 1); pai_vid && *pai_vid != *vid) {
    return platform::Fail(platform::Errorf("attest: PAI is for vendor {:#x}, DAC for {:#x}", *pai_vid, *vid));
  }
  // Comes last because the IDs to look for are those read from the DAC.
  if (auto r = checkDeclaration(*cd, *vid, *pid); !r) return platform::Fail(r.error());
  // The values are matched to the members by position. DAC, PAI and CD share one type, so a swap
  // would compile unnoticed.
  return Credentials{std::move(*dac), std::move(*pai), std::move(*cd), std::move(*key), *vid, *pid};
}

std::string DevelopmentDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // For an executable in /usr/bin these are /usr/bin/credentials/development and
  // /usr/share/brivanta-server/credentials/development.
  const fs::path candidates[] = {
      exe / "credentials" / "development",
      exe.parent_path() / "share" / "brivanta-server" / "credentials" / "development",
  };
  for (const fs::path& p : candidates) {
    // If the link cannot be read, exe is empty and the first candidate would be a path relative to
    // the working directory, so both are passed over.
    if (!exe.empty() && fs::is_directory(p, ec)) return p.string();
  }
  // Returned without a look at whether it exists; a missing folder shows up as a read error in
  // LoadCredentials.
  return (fs::path(BRIVANTA_CREDENTIALS_DIR) / "development").string();
}

platform::Result<Credentials> Development() { return LoadCredentials(DevelopmentDir()); }

}  // namespace tandrel::attest
