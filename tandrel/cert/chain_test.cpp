/*
 * Checks the chain rules of VerifyChain, the demands ValidateRoot makes of a root, and the
 * CompressedFabricID derivation. The first two run from tables: a case starts from valid
 * certificate bodies, may edit them, has them signed, may damage the signed result, and then
 * expects success or one exact error text. Fixture holds the keys, bodies and time of one
 * VerifyChain case and must be signed before it is verified. Because texts are compared in full,
 * the tables also pin which check reports first when a certificate breaks several rules.
 */
#include "tandrel/cert/chain.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/hex.h"
#include "tandrel/cert/testdata/issue.h"

namespace tandrel::cert {
namespace {

using testdata::Matter;

// futureCritical must read this one as critical and the next as not. The cases use the pair to
// show that an extension is refused for its critical mark, not for being present.
const Bytes kCriticalExt = {0x30, 0x0A, 0x06, 0x03, 0x2A, 0x03, 0x04, 0x01, 0x01, 0xFF, 0x04, 0x00};
const Bytes kPlainExt = {0x30, 0x07, 0x06, 0x03, 0x2A, 0x03, 0x05, 0x04, 0x00};

// The certificates of one case, built from a fresh, valid chain of fabric 1.
struct Fixture {
  platform::EcPrivateKey root_key = testdata::Key("chain root");
  platform::EcPrivateKey ica_key = testdata::Key("chain ica");
  platform::EcPrivateKey node_key = testdata::Key("chain node");
  Cert root = testdata::RootBody(root_key, 1, std::nullopt);
  Cert ica = testdata::ICABody(ica_key, 2, std::nullopt);
  Cert node = testdata::NodeBody(node_key, 3, 1);
  // Picks both the signer of the node in Sign and the pointer handed over in Verify, so the two
  // cannot disagree. A case has to change it in its before step, because after Sign the node
  // already has its issuer.
  bool with_ica = true;
  std::optional<Time> now;

  // Signs the bodies as they are now: root by itself, ICA by the root, node
  // by the ICA (or by the root without an ICA).
  void Sign() {
    // Signing runs from the top down: Issue is given the issuer's certificate as well as its key,
    // so an issuer must be finished before it signs the next one. Without an ICA the ica member is
    // still issued, but Verify leaves it out.
    root = testdata::SelfSign(root, root_key);
    ica = testdata::Issue(ica, root, root_key);
    node = with_ica ? testdata::Issue(node, ica, ica_key) : testdata::Issue(node, root, root_key);
  }
  platform::Result<void> Verify() const { return VerifyChain(node, with_ica ? &ica : nullptr, root, now); }
};

TEST(VerifyChain, Cases) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> before;  // changes the bodies before signing
    // An edit made here leaves the old signature in place, so the two no longer match. The cases
    // that drop the authority key ID or swap the issuer still expect the key ID or issuer text,
    // which fixes an order: VerifyChain has to compare names and key IDs before it checks that
    // signature. Edits in before are covered by the new signature.
    std::function<void(Fixture&)> after;   // changes the signed certificates
    const char* want;                      // nullptr: valid
    const platform::Error* kind;
  };
  const platform::Error* none = nullptr;
  // In KeyUsage, digitalSignature is bit 0 and keyCertSign bit 5, so 0x0002 lacks the first and
  // 0x0040 the second. Extended usage 1 is server auth and 2 is client auth: {1} fails and {2, 1}
  // passes, so their order does not count. Removing the first or last subject attribute relies on
  // NodeBody putting the node ID first and the fabric ID last.
  const Case cases[] = {
      {"node, ICA and root", nullptr, nullptr, nullptr, none},
      {"node and root, root path length 0",
       [](Fixture& f) {
         // A path length of 0 allows no CA below the root, so the root may still sign a node
         // itself. The next case keeps the ICA in between and breaks the limit.
         f.with_ica = false;
         f.root.PathLen = 0;
       },
       nullptr, nullptr, none},
      {"root path length 0 signing an ICA", [](Fixture& f) { f.root.PathLen = 0; }, nullptr,
       "cert: chain does not validate: path length constraint", &ErrChain},
      {"ICA path length 0 signing the node", [](Fixture& f) { f.ica.PathLen = 0; }, nullptr, nullptr, none},
      {"ICA whose subject starts with a node ID",
       [](Fixture& f) { f.ica.Subject.Attrs.insert(f.ica.Subject.Attrs.begin(), Matter(17, 9)); }, nullptr,
       "cert: wrong certificate type: intermediate is a node certificate", &ErrCertType},
      {"node without authority key ID", nullptr, [](Fixture& f) { f.node.AuthorityKeyID.reset(); },
       "cert: chain does not validate: node authority key ID does not match", &ErrChain},
      {"node with another authority key ID", nullptr, [](Fixture& f) { f.node.AuthorityKeyID = Bytes(20, 7); },
       "cert: chain does not validate: node authority key ID does not match", &ErrChain},
      {"node with server auth only", [](Fixture& f) { f.node.ExtKeyUsage = std::vector<std::uint8_t>{1}; }, nullptr,
       "cert: usage not allowed: node certificate needs client and server auth", &ErrUsage},
      {"node without extended key usage", [](Fixture& f) { f.node.ExtKeyUsage.reset(); }, nullptr,
       "cert: usage not allowed: node certificate needs client and server auth", &ErrUsage},
      {"node with client and server auth", [](Fixture& f) { f.node.ExtKeyUsage = std::vector<std::uint8_t>{2, 1}; },
       nullptr, nullptr, none},
      {"node without digitalSignature", [](Fixture& f) { f.node.KeyUsage = 0x0002; }, nullptr,
       "cert: usage not allowed: node certificate key usage", &ErrUsage},
      {"node that is a CA", [](Fixture& f) { f.node.IsCA = true; }, nullptr,
       "cert: usage not allowed: node certificate key usage", &ErrUsage},
      {"node without fabric ID", [](Fixture& f) { f.node.Subject.Attrs.pop_back(); }, nullptr,
       "cert: chain does not validate: node certificate has no fabric ID", &ErrChain},
      {"node of unknown type", [](Fixture& f) { f.node.Subject.Attrs.erase(f.node.Subject.Attrs.begin()); },
       nullptr, "cert: wrong certificate type: unknown certificate as node", &ErrCertType},
      {"root with the node's fabric ID", [](Fixture& f) { f.root.Subject.Attrs.push_back(Matter(21, 1)); },
       nullptr, nullptr, none},
      {"root with another fabric ID", [](Fixture& f) { f.root.Subject.Attrs.push_back(Matter(21, 2)); }, nullptr,
       "cert: chain does not validate: root fabric ID 0000000000000002, node 0000000000000001", &ErrChain},
      {"ICA with another fabric ID", [](Fixture& f) { f.ica.Subject.Attrs.push_back(Matter(21, 0xAB)); }, nullptr,
       "cert: chain does not validate: ICA fabric ID 00000000000000AB, node 0000000000000001", &ErrChain},
      {"expired chain with no time",
       [](Fixture& f) {
         f.root.NotAfter = f.ica.NotAfter = f.node.NotAfter = testdata::kNotBefore + 10;
       },
       nullptr, nullptr, none},
      {"expired node and root at a real time",
       [](Fixture& f) {
         f.root.NotAfter = f.node.NotAfter = testdata::kNotBefore + 10;
         // One past NotAfter, 11 against 10, for both node and root. The expected text names the
         // node, so the node's period has to be checked before the root's.
         f.now = EpochTime(testdata::kNotBefore + 11);
       },
       nullptr, "cert: outside its validity period: node certificate", &ErrValidity},
      {"expired root at a real time",
       [](Fixture& f) {
         f.root.NotAfter = testdata::kNotBefore + 10;
         f.now = EpochTime(testdata::kNotBefore + 11);
       },
       nullptr, "cert: outside its validity period: root certificate", &ErrValidity},
      {"node not yet valid", [](Fixture& f) { f.now = EpochTime(testdata::kNotBefore - 1); }, nullptr,
       "cert: outside its validity period: node certificate", &ErrValidity},
      {"within validity", [](Fixture& f) { f.now = EpochTime(testdata::kNotBefore + 100); }, nullptr, nullptr, none},
      {"critical future extension in the ICA", [](Fixture& f) { f.ica.FutureExtensions = {kCriticalExt}; }, nullptr,
       "cert: usage not allowed: critical extension in ICA certificate", &ErrUsage},
      {"critical future extension in the node", [](Fixture& f) { f.node.FutureExtensions = {kCriticalExt}; },
       nullptr, "cert: usage not allowed: critical extension in node certificate", &ErrUsage},
      {"non-critical future extensions",
       [](Fixture& f) { f.node.FutureExtensions = f.ica.FutureExtensions = {kPlainExt}; }, nullptr, nullptr, none},
      {"node signature changed", nullptr, [](Fixture& f) { f.node.Signature[5] ^= 1; },
       "cert: signature does not verify: node certificate", &ErrSignature},
      {"ICA signed by another key", nullptr,
       [](Fixture& f) { (void)f.ica.Sign(testdata::Key("someone else")); },
       "cert: signature does not verify: ICA certificate", &ErrSignature},
      {"node issuer is not the ICA subject", nullptr, [](Fixture& f) { f.node.Issuer = f.root.Subject; },
       "cert: chain does not validate: node issuer is not the ICA subject", &ErrChain},
      {"ICA without keyCertSign", [](Fixture& f) { f.ica.KeyUsage = 0x0040; }, nullptr,
       "cert: chain does not validate: ICA certificate may not sign certificates", &ErrChain},
      {"ICA that is no CA", [](Fixture& f) { f.ica.IsCA = false; }, nullptr,
       "cert: chain does not validate: ICA certificate may not sign certificates", &ErrChain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Fixture for each case keeps one case's edits out of the next.
    Fixture f;
    if (c.before) c.before(f);
    f.Sign();
    if (c.after) c.after(f);
    auto got = f.Verify();
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().Text();
      continue;
    }
    // ASSERT leaves the whole test on an unexpected success, since there is no error to read then;
    // the cases after it do not run.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
    // The text alone would not show that the error wraps the constant callers compare with. kind
    // is null only in valid cases, which have left the loop body by now.
    EXPECT_TRUE(platform::Is(got.error(), *c.kind));
  }
}

TEST(ValidateRoot, Cases) {
  const auto key = testdata::Key("validate root");
  struct Case {
    const char* name;
    std::function<void(Cert&)> before;  // changes the body before self-signing
    std::function<void(Cert&)> after;
    const char* want;
  };
  const Case cases[] = {
      {"subject key ID only", nullptr,
       [&](Cert& c) {
         // Dropping the ID changes the signed content, so the root has to be signed again or the
         // case would fail on its signature.
         c.AuthorityKeyID.reset();
         (void)c.Sign(key);
       },
       nullptr},
      {"equal key IDs", nullptr, nullptr, nullptr},
      {"no subject key ID", [](Cert& c) { c.SubjectKeyID.reset(); }, nullptr,
       "cert: chain does not validate: root key IDs"},
      {"different authority key ID", nullptr, [](Cert& c) { c.AuthorityKeyID = Bytes(20, 1); },
       "cert: chain does not validate: root key IDs"},
      {"an ICA as root", [](Cert& c) { c.Subject.Attrs[0] = Matter(19, 1); }, nullptr,
       "cert: wrong certificate type: ICA certificate as root"},
      {"not self-issued", nullptr, [](Cert& c) { c.Issuer.Attrs[0].Value = 99; },
       "cert: chain does not validate: root is not self-issued"},
      {"no key usage", [](Cert& c) { c.HasKeyUsage = false, c.KeyUsage = 0; }, nullptr,
       "cert: chain does not validate: root may not sign certificates"},
      {"no basic constraints", [](Cert& c) { c.HasBasicConstraints = false; }, nullptr,
       "cert: chain does not validate: root may not sign certificates"},
      {"critical future extension", [](Cert& c) { c.FutureExtensions = {kCriticalExt}; }, nullptr,
       "cert: usage not allowed: critical extension in root certificate"},
      {"bad self-signature", nullptr, [](Cert& c) { c.Signature[0] ^= 1; }, "cert: signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cert root = testdata::RootBody(key, 1, 1);
    if (c.before) c.before(root);
    root = testdata::SelfSign(root, key);
    if (c.after) c.after(root);
    auto got = ValidateRoot(root);
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(CompressedFabricID, KnownAnswerAndKeySize) {
  // The worked example of the Matter core specification (compressed fabric
  // identifier): root public key and fabric ID 0x2906C908D115D362.
  const Bytes key = platform::HexDecode(
                        "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8"
                        "254a2e56d4e295a847943b4e3897c4a773e930277b4d9fbede8a052686bfacfa")
                        .value();
  auto id = CompressedFabricID(key, 0x2906C908D115D362);
  ASSERT_TRUE(id);
  // A slip in byte order, in the fabric ID used as salt or in the 8 output bytes, would change
  // this number.
  EXPECT_EQ(*id, 0x87E1B004E235A130u);

  // The first 64 bytes keep the leading 0x04 and lose the last byte, so only the length is wrong.
  // The fabric ID of 1 plays no part.
  auto bad = CompressedFabricID(std::span(key).first(64), 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(platform::Is(bad.error(), ErrMalformed));
  EXPECT_EQ(bad.error().Text(), "cert: malformed certificate: root public key is 64 bytes");
}

}  // namespace
}  // namespace tandrel::cert
