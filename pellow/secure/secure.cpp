#include "pellow/secure/secure.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>

namespace pellow::secure {

KeyBytes Key(std::span<const std::uint8_t> secret, std::string_view salt, std::string_view info) {
  // HKDF written out over HMAC: 32 bytes need a single expand block, and
  // unlike the library's HKDF this accepts an empty secret, as RFC 5869 does.
  static const std::uint8_t kNone = 0;  // a key pointer that is never null
  auto ptr = [](const void* p) { return p ? static_cast<const std::uint8_t*>(p) : &kNone; };
  std::uint8_t prk[EVP_MAX_MD_SIZE];
  unsigned prkLen = 0;
  bool ok = HMAC(EVP_sha512(), ptr(salt.data()), static_cast<int>(salt.size()), ptr(secret.data()), secret.size(),
                 prk, &prkLen) != nullptr;
  std::vector<std::uint8_t> block(info.begin(), info.end());
  block.push_back(1);
  std::uint8_t t[EVP_MAX_MD_SIZE];
  unsigned tLen = 0;
  ok = ok && HMAC(EVP_sha512(), prk, static_cast<int>(prkLen), block.data(), block.size(), t, &tLen) != nullptr;
  // HMAC-SHA-512 has no failure of its own; only a broken crypto library ends
  // here, and nothing keyed is safe to do then.
  if (!ok || tLen < kKeySize) std::abort();
  KeyBytes out;
  std::copy_n(t, kKeySize, out.begin());
  OPENSSL_cleanse(prk, sizeof prk);
  OPENSSL_cleanse(t, sizeof t);
  return out;
}

platform::Result<std::vector<std::uint8_t>> Seal(std::span<const std::uint8_t, kKeySize> key, std::string_view label,
                                                 std::span<const std::uint8_t> plaintext) {
  auto aead = Aead::New(key);
  if (!aead) return platform::Fail(aead.error());
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  if (auto r = aead->Seal(LabelNonce(label), {}, plaintext, out); !r) return platform::Fail(r.error());
  return out;
}

platform::Result<std::vector<std::uint8_t>> Open(std::span<const std::uint8_t> key, std::string_view label,
                                                 std::span<const std::uint8_t> sealed) {
  auto aead = Aead::New(key);
  if (!aead) return platform::Fail(aead.error());
  std::vector<std::uint8_t> buf(sealed.begin(), sealed.end());
  auto plain = aead->Open(LabelNonce(label), {}, buf);
  if (!plain) return platform::Fail(plain.error());
  buf.resize(plain->size());
  return buf;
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
