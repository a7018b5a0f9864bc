#pragma once
// Aead is ChaCha20-Poly1305 (RFC 8439) under one fixed 32-byte key: 12-byte
// nonces, 16-byte tags, optional additional data.
//
// Thread-safety: none; an Aead keeps one cipher context, so one task at a time
// uses it (the session guards its writer with a lock and has one reader).
// Lifetime: owns its cipher context; movable, not copyable.
// Errors: ErrBadKeyLength from New; Open gives ErrAuthentication when the tag
// does not verify; a failure inside the cipher library gives "secure: cipher
// failed".
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/error.h"

namespace pellow::secure {

extern const platform::Error ErrBadKeyLength;    // "secure: bad key length"
extern const platform::Error ErrAuthentication;  // "secure: message authentication failed"

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

using NonceBytes = std::array<std::uint8_t, kNonceSize>;

class Aead {
 public:
  [[nodiscard]] static platform::Result<Aead> New(std::span<const std::uint8_t> key);

  // Writes the ciphertext of in followed by the tag to out.
  // Requires: out.size() == in.size() + kTagSize; in and out are the same
  // bytes or do not overlap.
  [[nodiscard]] platform::Result<void> Seal(const NonceBytes& nonce, std::span<const std::uint8_t> aad,
                                            std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

  // Opens ciphertext-and-tag in place; the plaintext is the first
  // sealed.size() - kTagSize bytes of sealed. On failure the bytes are
  // undefined.
  [[nodiscard]] platform::Result<std::span<std::uint8_t>> Open(const NonceBytes& nonce,
                                                               std::span<const std::uint8_t> aad,
                                                               std::span<std::uint8_t> sealed);

 private:
  struct CtxFree {
    void operator()(void* ctx) const;
  };
  explicit Aead(std::unique_ptr<void, CtxFree> ctx) : ctx_(std::move(ctx)) {}
  std::unique_ptr<void, CtxFree> ctx_;
};

}  // namespace pellow::secure
