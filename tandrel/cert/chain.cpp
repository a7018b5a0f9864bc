#include "tandrel/cert/chain.h"

#include <algorithm>
#include <array>

#include "platform/hash.h"
#include "tandrel/cert/der.h"

namespace tandrel::cert {
namespace {

constexpr std::uint16_t kDigitalSignature = 0x0001;
constexpr std::uint16_t kKeyCertSign = 0x0020;

bool canSign(const Cert& c) { return c.HasBasicConstraints && c.IsCA && (c.KeyUsage & kKeyCertSign) != 0; }

}  // namespace

platform::Result<void> checkFuture(const Cert& c) {
  for (const Bytes& ext : c.FutureExtensions) {
    auto critical = futureCritical(ext);
    if (!critical || *critical) {
      return platform::Fail(
          platform::Wrapf(ErrUsage, "{}: critical extension in {} certificate", ErrUsage.Text(), String(c.Type())));
    }
  }
  return {};
}

platform::Result<void> checkNode(const Cert& c) {
  if (c.Type() != Type::kNode) {
    return platform::Fail(
        platform::Wrapf(ErrCertType, "{}: {} certificate as node", ErrCertType.Text(), String(c.Type())));
  }
  if (!c.FabricID().second) {
    return platform::Fail(platform::Wrapf(ErrChain, "{}: node certificate has no fabric ID", ErrChain.Text()));
  }
  if (c.IsCA || !c.HasKeyUsage || (c.KeyUsage & kDigitalSignature) == 0) {
    return platform::Fail(platform::Wrapf(ErrUsage, "{}: node certificate key usage", ErrUsage.Text()));
  }
  const auto has = [&](std::uint8_t p) {
    return c.ExtKeyUsage && std::find(c.ExtKeyUsage->begin(), c.ExtKeyUsage->end(), p) != c.ExtKeyUsage->end();
  };
  if (!has(1) || !has(2)) {
    return platform::Fail(
        platform::Wrapf(ErrUsage, "{}: node certificate needs client and server auth", ErrUsage.Text()));
  }
  return {};
}

platform::Result<void> ValidateRoot(const Cert& root) {
  if (root.Type() != Type::kRoot) {
    return platform::Fail(
        platform::Wrapf(ErrCertType, "{}: {} certificate as root", ErrCertType.Text(), String(root.Type())));
  }
  if (!root.Issuer.Equal(root.Subject)) {
    return platform::Fail(platform::Wrapf(ErrChain, "{}: root is not self-issued", ErrChain.Text()));
  }
  if (!canSign(root)) {
    return platform::Fail(platform::Wrapf(ErrChain, "{}: root may not sign certificates", ErrChain.Text()));
  }
  if (!root.SubjectKeyID || (root.AuthorityKeyID && *root.AuthorityKeyID != *root.SubjectKeyID)) {
    return platform::Fail(platform::Wrapf(ErrChain, "{}: root key IDs", ErrChain.Text()));
  }
  if (auto r = checkFuture(root); !r) return r;
  return root.CheckSignatureFrom(root.PublicKey);
}

platform::Result<void> VerifyChain(const Cert& node, const Cert* intermediate, const Cert& root,
                                   std::optional<Time> now) {
  if (auto r = ValidateRoot(root); !r) return r;
  std::vector<const Cert*> chain{&node};
  if (intermediate != nullptr) chain.push_back(intermediate);
  chain.push_back(&root);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Cert& c = *chain[i];
    const std::string type = String(c.Type());
    if (auto r = checkFuture(c); !r) return r;
    if (now && !c.ValidAt(*now)) {
      return platform::Fail(platform::Wrapf(ErrValidity, "{}: {} certificate", ErrValidity.Text(), type));
    }
    if (i + 1 == chain.size()) break;
    const Cert& s = *chain[i + 1];
    if (!c.Issuer.Equal(s.Subject)) {
      return platform::Fail(platform::Wrapf(ErrChain, "{}: {} issuer is not the {} subject", ErrChain.Text(), type,
                                            String(s.Type())));
    }
    if (!c.AuthorityKeyID || !s.SubjectKeyID || *c.AuthorityKeyID != *s.SubjectKeyID) {
      return platform::Fail(
          platform::Wrapf(ErrChain, "{}: {} authority key ID does not match", ErrChain.Text(), type));
    }
    if (!canSign(s)) {
      return platform::Fail(platform::Wrapf(ErrChain, "{}: {} certificate may not sign certificates",
                                            ErrChain.Text(), String(s.Type())));
    }
    if (s.PathLen >= 0 && i > static_cast<std::size_t>(s.PathLen)) {
      return platform::Fail(platform::Wrapf(ErrChain, "{}: path length constraint", ErrChain.Text()));
    }
    if (auto r = c.CheckSignatureFrom(s.PublicKey); !r) {
      return platform::Fail(platform::Wrapf(r.error(), "{}: {} certificate", r.error().Text(), type));
    }
  }
  if (intermediate != nullptr && intermediate->Type() != Type::kICA) {
    return platform::Fail(platform::Wrapf(ErrCertType, "{}: intermediate is a {} certificate", ErrCertType.Text(),
                                          String(intermediate->Type())));
  }
  if (auto r = checkNode(node); !r) return r;
  const std::uint64_t fabric = node.FabricID().first;
  for (const Cert* c : {intermediate, &root}) {
    if (c == nullptr) continue;
    if (auto [id, found] = c->FabricID(); found && id != fabric) {
      return platform::Fail(platform::Wrapf(ErrChain, "{}: {} fabric ID {:016X}, node {:016X}", ErrChain.Text(),
                                            String(c->Type()), id, fabric));
    }
  }
  return {};
}

platform::Result<std::uint64_t> CompressedFabricID(std::span<const std::uint8_t> root_public_key,
                                                   std::uint64_t fabric_id) {
  if (root_public_key.size() != 65) {
    return platform::Fail(platform::Wrapf(ErrMalformed, "{}: root public key is {} bytes", ErrMalformed.Text(),
                                          root_public_key.size()));
  }
  std::array<std::uint8_t, 8> salt{};
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<std::uint8_t>(fabric_id >> (56 - 8 * i));
  static constexpr std::uint8_t kInfo[] = {'C', 'o', 'm', 'p', 'r', 'e', 's', 's',
                                           'e', 'd', 'F', 'a', 'b', 'r', 'i', 'c'};
  std::array<std::uint8_t, 8> out{};
  if (auto r = platform::Hkdf(platform::Hash::kSha256, root_public_key.subspan(1), salt, kInfo, out); !r) {
    return platform::Fail(r.error());
  }
  std::uint64_t v = 0;
  for (std::uint8_t b : out) v = (v << 8) | b;
  return v;
}

}  // namespace tandrel::cert
