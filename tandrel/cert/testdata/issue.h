#pragma once
// Test helpers that issue Matter certificates in memory: roots, ICAs and
// node certificates with the extensions commissioners give them, signed with
// keys derived from a seed text so every run uses the same keys.
// Shared by the tests of cert, sigma and the packages above them.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ec.h"
#include "platform/hash.h"
#include "tandrel/cert/cert.h"

namespace tandrel::cert::testdata {

inline platform::EcPrivateKey Key(std::string_view seed) {
  const auto d = platform::Sha256Sum({reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()});
  return platform::EcPrivateKey::FromScalar(d).value();
}

// A subject key identifier: the first 20 bytes of the key's SHA-256.
inline Bytes KeyID(const platform::EcPoint& pub) {
  const auto d = platform::Sha256Sum(pub);
  return Bytes(d.begin(), d.begin() + 20);
}

inline Attr Matter(std::uint8_t type, std::uint64_t v) { return Attr{type, false, v, {}}; }

// 2023-01-01 00:00:00 UTC in certificate epoch seconds.
inline constexpr std::uint32_t kNotBefore = 725846400;

// A certificate body for key with the given subject; not yet issued.
inline Cert Body(const platform::EcPrivateKey& key, DN subject) {
  Cert c;
  c.SerialNumber = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  c.NotBefore = kNotBefore;
  c.Subject = std::move(subject);
  c.PublicKey.assign(key.PublicKey().begin(), key.PublicKey().end());
  c.SubjectKeyID = KeyID(key.PublicKey());
  return c;
}

inline Cert CABody(const platform::EcPrivateKey& key, DN subject) {
  Cert c = Body(key, std::move(subject));
  c.HasBasicConstraints = true;
  c.IsCA = true;
  c.HasKeyUsage = true;
  c.KeyUsage = 0x0060;  // keyCertSign, cRLSign
  return c;
}

inline Cert RootBody(const platform::EcPrivateKey& key, std::uint64_t rcac, std::optional<std::uint64_t> fabric) {
  DN s{{Matter(20, rcac)}};
  if (fabric) s.Attrs.push_back(Matter(21, *fabric));
  return CABody(key, s);
}

inline Cert ICABody(const platform::EcPrivateKey& key, std::uint64_t icac, std::optional<std::uint64_t> fabric) {
  DN s{{Matter(19, icac)}};
  if (fabric) s.Attrs.push_back(Matter(21, *fabric));
  return CABody(key, s);
}

inline Cert NodeBody(const platform::EcPrivateKey& key, std::uint64_t node, std::uint64_t fabric,
                     const std::vector<std::uint32_t>& cats = {}) {
  DN s{{Matter(17, node), Matter(21, fabric)}};
  for (auto cat : cats) s.Attrs.push_back(Matter(22, cat));
  Cert c = Body(key, s);
  c.HasBasicConstraints = true;
  c.HasKeyUsage = true;
  c.KeyUsage = 0x0001;                                   // digitalSignature
  c.ExtKeyUsage = std::vector<std::uint8_t>{2, 1};  // clientAuth, serverAuth
  return c;
}

// Issues c under issuer: issuer name and authority key ID from it, then signed.
inline Cert Issue(Cert c, const Cert& issuer, const platform::EcPrivateKey& issuer_key) {
  c.Issuer = issuer.Subject;
  c.AuthorityKeyID = issuer.SubjectKeyID;
  (void)c.Sign(issuer_key);
  return c;
}

inline Cert SelfSign(Cert c, const platform::EcPrivateKey& key) {
  c.Issuer = c.Subject;
  c.AuthorityKeyID = c.SubjectKeyID;
  (void)c.Sign(key);
  return c;
}

// A fabric's certificates: root, optional ICA and one node, each with its
// key and its TLV form.
struct Chain {
  platform::EcPrivateKey RootKey, ICAKey, NodeKey;
  Cert Root, ICA, Node;
  Bytes RootTLV, ICATLV, NodeTLV;  // ICATLV is empty without an ICA
};

// Another node certificate under the chain's issuer (the ICA when it has one).
inline Cert IssueNode(const Chain& ch, const platform::EcPrivateKey& key, std::uint64_t node, std::uint64_t fabric,
                      const std::vector<std::uint32_t>& cats = {}) {
  const bool ica = !ch.ICATLV.empty();
  return Issue(NodeBody(key, node, fabric, cats), ica ? ch.ICA : ch.Root, ica ? ch.ICAKey : ch.RootKey);
}

inline Chain MakeChain(std::string_view seed, std::uint64_t fabric, std::uint64_t node, bool with_ica = true,
                       const std::vector<std::uint32_t>& cats = {}) {
  const std::string s(seed);
  Chain ch{Key(s + " root"), Key(s + " ica"), Key(s + " node"), {}, {}, {}, {}, {}, {}};
  ch.Root = SelfSign(RootBody(ch.RootKey, 1, fabric), ch.RootKey);
  ch.RootTLV = ch.Root.Marshal().value();
  if (with_ica) {
    ch.ICA = Issue(ICABody(ch.ICAKey, 2, fabric), ch.Root, ch.RootKey);
    ch.ICATLV = ch.ICA.Marshal().value();
  }
  ch.Node = IssueNode(ch, ch.NodeKey, node, fabric, cats);
  ch.NodeTLV = ch.Node.Marshal().value();
  return ch;
}

}  // namespace tandrel::cert::testdata
