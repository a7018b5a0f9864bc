#pragma once
// ChaCha20Poly1305 is the AEAD of RFC 8439 under one fixed 32-byte key:
// 12-byte nonces, 16-byte tags, optional additional data, sealing and opening
// in place allowed.
//
// Thread-safety: none; it keeps one cipher context, so one task at a time
// uses it (the session guards its writer with a lock and has one reader).
// Lifetime: owns its cipher context.
// Errors: ErrBadKeyLength from New; Open gives ErrAuthentication when the tag
// does not verify.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/cipher.h"
#include "platform/error.h"

namespace pellow::secure {

extern const platform::Error ErrBadKeyLength;    // "secure: bad key length"
extern const platform::Error ErrAuthentication;  // "secure: message authentication failed"

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using NonceBytes = std::array<std::uint8_t, kNonceSize>;

class ChaCha20Poly1305 final : public platform::Aead {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<ChaCha20Poly1305>> New(std::span<const std::uint8_t> key);
  ~ChaCha20Poly1305() override;

  [[nodiscard]] std::size_t NonceSize() const override { return kNonceSize; }
  [[nodiscard]] std::size_t Overhead() const override { return kTagSize; }
  void Seal(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
            std::span<const std::uint8_t> ad) override;
  [[nodiscard]] platform::Result<void> Open(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> ciphertext,
                                            std::span<const std::uint8_t> ad) override;

 private:
  explicit ChaCha20Poly1305(void* ctx) : ctx_(ctx) {}
  void* ctx_;  // EVP_CIPHER_CTX, owned
};

}  // namespace pellow::secure
