/*
 * Seals and opens messages with OpenSSL's ChaCha20-Poly1305. New sets cipher, nonce length and key
 * once; Seal and Open share that context and first call Begin, which loads the nonce and direction
 * for one message. The order inside a message is fixed: nonce, additional data, text, tag.
 */
#include "pellow/secure/aead.h"

#include <openssl/evp.h>

#include <climits>

namespace pellow::secure {

const platform::Error ErrBadKeyLength = platform::Error::Sentinel("secure: bad key length");
const platform::Error ErrAuthentication = platform::Error::Sentinel("secure: message authentication failed");

namespace {

const platform::Error ErrCipher("secure: cipher failed");

// aead.h stores the context as void* and so needs no OpenSSL header; this casts it back.
EVP_CIPHER_CTX* C(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

// Starts one message: the nonce, the direction and the additional data.
bool Begin(EVP_CIPHER_CTX* ctx, const NonceBytes& nonce, int enc, std::span<const std::uint8_t> aad) {
  // The null cipher and key keep what New set. The nonce must differ for each message sealed under
  // one key; nothing here checks that.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), enc) != 1) return false;
  if (aad.empty()) return true;
  int n = 0;
  // A null output pointer tells OpenSSL that these bytes are authenticated only, not encrypted.
  return aad.size() <= INT_MAX && EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

void Aead::CtxFree::operator()(void* ctx) const { EVP_CIPHER_CTX_free(C(ctx)); }

platform::Result<Aead> Aead::New(std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) return platform::Fail(platform::Wrapf(ErrBadKeyLength, "secure: bad key length {}", key.size()));
  std::unique_ptr<void, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return platform::Fail(ErrCipher);
  if (EVP_CipherInit_ex(C(ctx.get()), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, 1) != 1 ||
      EVP_CIPHER_CTX_ctrl(C(ctx.get()), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(C(ctx.get()), nullptr, nullptr, key.data(), nullptr, 1) != 1) {
    return platform::Fail(ErrCipher);
  }
  return Aead(std::move(ctx));
}

platform::Result<void> Aead::Seal(const NonceBytes& nonce, std::span<const std::uint8_t> aad,
                                  std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() != in.size() + kTagSize || in.size() > INT_MAX) return platform::Fail(ErrCipher);
  EVP_CIPHER_CTX* ctx = C(ctx_.get());
  if (!Begin(ctx, nonce, 1, aad)) return platform::Fail(ErrCipher);
  int n = 0;
  int fin = 0;
  // Empty input skips the update and yields a bare tag. With 5 bytes in, n is 5 and the tag fills
  // out[5] to out[20].
  if ((!in.empty() && EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) != 1) ||
      EVP_CipherFinal_ex(ctx, out.data() + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out.data() + in.size()) != 1) {
    return platform::Fail(ErrCipher);
  }
  return {};
}

platform::Result<std::span<std::uint8_t>> Aead::Open(const NonceBytes& nonce, std::span<const std::uint8_t> aad,
                                                     std::span<std::uint8_t> sealed) {
  // Exactly 16 bytes is valid: an empty text whose tag still covers aad.
  if (sealed.size() < kTagSize) return platform::Fail(ErrAuthentication);
  const std::size_t len = sealed.size() - kTagSize;
  if (len > INT_MAX) return platform::Fail(ErrCipher);
  EVP_CIPHER_CTX* ctx = C(ctx_.get());
  if (!Begin(ctx, nonce, 0, aad)) return platform::Fail(ErrCipher);
  int n = 0;
  int fin = 0;
  if (len > 0 && EVP_CipherUpdate(ctx, sealed.data(), &n, sealed.data(), static_cast<int>(len)) != 1) {
    return platform::Fail(ErrCipher);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), sealed.data() + len) != 1) {
    return platform::Fail(ErrCipher);
  }
  // The tag is compared only here, after the plaintext has already replaced the ciphertext, so
  // sealed is usable only when this succeeds.
  if (EVP_CipherFinal_ex(ctx, sealed.data() + n, &fin) != 1) return platform::Fail(ErrAuthentication);
  return sealed.first(len);
}

}  // namespace pellow::secure
