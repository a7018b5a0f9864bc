#include "pellow/secure/secure.h"


#include <algorithm>
#include <cstdlib>

#include "platform/hash.h"

namespace pellow::secure {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

KeyBytes Key(std::span<const std::uint8_t> secret, std::string_view salt, std::string_view info) {
  KeyBytes out;
  // HKDF-SHA-512 of 32 bytes has no failure of its own; only a broken crypto
  // library ends here, and nothing keyed is safe to do then.
  if (!platform::Hkdf(platform::Hash::kSha512, secret, Bytes(salt), Bytes(info), out)) std::abort();
  return out;
}

platform::Result<std::vector<std::uint8_t>> Seal(std::span<const std::uint8_t, kKeySize> key, std::string_view label,
                                                 std::span<const std::uint8_t> plaintext) {
  auto aead = ChaCha20Poly1305::New(key);
  if (!aead) return platform::Fail(aead.error());
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  (*aead)->Seal(out, LabelNonce(label), plaintext, {});
  return out;
}

platform::Result<std::vector<std::uint8_t>> Open(std::span<const std::uint8_t> key, std::string_view label,
                                                 std::span<const std::uint8_t> sealed) {
  auto aead = ChaCha20Poly1305::New(key);
  if (!aead) return platform::Fail(aead.error());
  if (sealed.size() < kTagSize) return platform::Fail(ErrAuthentication);
  std::vector<std::uint8_t> out(sealed.size() - kTagSize);
  if (auto r = (*aead)->Open(out, LabelNonce(label), sealed, {}); !r) return platform::Fail(r.error());
  return out;
}

NonceBytes Nonce(std::uint64_t counter) {
  NonceBytes n{};
  for (std::size_t i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return n;
}

NonceBytes LabelNonce(std::string_view label) {
  NonceBytes n{};
  std::copy_n(label.begin(), std::min<std::size_t>(label.size(), 8), n.begin() + 4);
  return n;
}

}  // namespace pellow::secure
