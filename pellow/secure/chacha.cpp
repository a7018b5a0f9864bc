/*
 * Offers ChaCha20-Poly1305 with separate input and output spans, over one OpenSSL context per
 * object. New fixes the key; Seal and Open pass through Begin, which resets the context for one
 * message, so calls on one object must not overlap. The two differ on failure: Seal aborts the
 * process, Open returns ErrAuthentication.
 */
#include "pellow/secure/chacha.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdlib>

namespace pellow::secure {

const platform::Error ErrBadKeyLength = platform::Error::Sentinel("secure: bad key length");
const platform::Error ErrAuthentication = platform::Error::Sentinel("secure: message authentication failed");

namespace {

EVP_CIPHER_CTX* C(void* p) { return static_cast<EVP_CIPHER_CTX*>(p); }

// Starts one message: the nonce, the direction and the additional data.
bool Begin(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> nonce, int enc, std::span<const std::uint8_t> ad) {
  // The OpenSSL call gets only a pointer and reads kNonceSize bytes from it, so a shorter span has
  // to be stopped here. The INT_MAX limit keeps the cast below from changing the length.
  if (nonce.size() != kNonceSize || ad.size() > INT_MAX) return false;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), enc) != 1) return false;
  int n = 0;
  return ad.empty() || EVP_CipherUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1;
}

}  // namespace

platform::Result<std::unique_ptr<ChaCha20Poly1305>> ChaCha20Poly1305::New(std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) {
    return platform::Fail(platform::Wrapf(ErrBadKeyLength, "secure: bad key length {}", key.size()));
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The order matters: allocation, cipher, nonce length, key. Each failure reaches the one branch
  // below, where EVP_CIPHER_CTX_free also accepts the null left by a failed allocation.
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, 1) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, 1) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return platform::Fail("secure: cipher setup failed");
  }
  return std::unique_ptr<ChaCha20Poly1305>(new ChaCha20Poly1305(ctx));
}

ChaCha20Poly1305::~ChaCha20Poly1305() { EVP_CIPHER_CTX_free(C(ctx_)); }

// out takes the ciphertext and then the tag, so 100 bytes of plaintext need exactly 116. Empty
// plaintext skips the update and gives only the tag.
void ChaCha20Poly1305::Seal(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce,
                            std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> ad) {
  EVP_CIPHER_CTX* ctx = C(ctx_);
  int n = 0;
  int fin = 0;
  // A refusal here means a broken precondition or a broken crypto library;
  // sending unsealed bytes is never an option.
  if (out.size() != plaintext.size() + kTagSize || plaintext.size() > INT_MAX || !Begin(ctx, nonce, 1, ad) ||
      (!plaintext.empty() &&
       EVP_CipherUpdate(ctx, out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1) ||
      EVP_CipherFinal_ex(ctx, out.data() + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out.data() + plaintext.size()) != 1) {
    std::abort();
  }
}

platform::Result<void> ChaCha20Poly1305::Open(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> ciphertext,
                                              std::span<const std::uint8_t> ad) {
  if (ciphertext.size() < kTagSize) return platform::Fail(ErrAuthentication);
  const std::size_t len = ciphertext.size() - kTagSize;
  EVP_CIPHER_CTX* ctx = C(ctx_);
  // An out of the wrong size is reported just like a bad tag: 116 bytes of ciphertext need an out
  // of exactly 100.
  if (out.size() != len || len > INT_MAX || !Begin(ctx, nonce, 0, ad)) return platform::Fail(ErrAuthentication);
  // The tag is read before the plaintext may overwrite the ciphertext in place.
  std::array<std::uint8_t, kTagSize> tag;
  std::copy(ciphertext.end() - kTagSize, ciphertext.end(), tag.begin());
  int n = 0;
  int fin = 0;
  // Decryption fills out before EVP_CipherFinal_ex compares the tag, so out holds valid plaintext
  // only on success.
  if ((len > 0 && EVP_CipherUpdate(ctx, out.data(), &n, ciphertext.data(), static_cast<int>(len)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + n, &fin) != 1) {
    return platform::Fail(ErrAuthentication);
  }
  return {};
}

}  // namespace pellow::secure
