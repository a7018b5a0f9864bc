#pragma once
// Cipher interfaces shared by the protocols: a raw block cipher (AES over
// OpenSSL) and the authenticated-cipher shape (nonce size, overhead, seal,
// open) that modes such as CCM implement, so callers treat every
// authenticated cipher alike.
//
// Thread-safety: a BlockCipher or Aead keeps an OpenSSL context that its
// calls use; one task at a time per object.
// Lifetime: nothing returned refers to the inputs.
// Errors: NewAes gives "crypto: AES key is %d bytes, want 16, 24 or 32".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/error.h"

namespace platform {

class BlockCipher {
 public:
  virtual ~BlockCipher() = default;
  [[nodiscard]] virtual std::size_t BlockSize() const = 0;
  // Encrypts one block. Requires: dst and src are BlockSize() bytes; they may
  // be the same bytes.
  virtual void Encrypt(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) = 0;
};

// AES-128, -192 or -256 by the key's length.
[[nodiscard]] Result<std::unique_ptr<BlockCipher>> NewAes(std::span<const std::uint8_t> key);

enum class Direction : bool { kDecrypt, kEncrypt };

// AES-CBC (the key's length picks 128, 192 or 256) over whole blocks, with
// no padding of its own: the protocols that use it pad in their own ways.
// Errors: NewAes's for the key; "crypto: AES-CBC wants a 16-byte IV" and
// "crypto: AES-CBC input of %d bytes isn't whole blocks".
[[nodiscard]] Result<std::vector<std::uint8_t>> AesCbc(Direction d, std::span<const std::uint8_t> key,
                                                       std::span<const std::uint8_t> iv,
                                                       std::span<const std::uint8_t> data);

// An authenticated cipher with associated data. Outputs are written into
// spans the caller sized; sealing and opening in place (the output starting
// exactly where the input starts) is allowed.
class Aead {
 public:
  virtual ~Aead() = default;
  [[nodiscard]] virtual std::size_t NonceSize() const = 0;
  [[nodiscard]] virtual std::size_t Overhead() const = 0;
  // Writes the ciphertext and the tag, plaintext.size() + Overhead() bytes.
  // Requires: out has exactly that size; nonce has NonceSize() bytes.
  virtual void Seal(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce,
                    std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> ad) = 0;
  // Writes the plaintext, ciphertext.size() - Overhead() bytes, after checking
  // the tag. Requires: out has exactly that size (or is empty when the
  // ciphertext is shorter than the tag); nonce has NonceSize() bytes.
  [[nodiscard]] virtual Result<void> Open(std::span<std::uint8_t> out, std::span<const std::uint8_t> nonce,
                                          std::span<const std::uint8_t> ciphertext,
                                          std::span<const std::uint8_t> ad) = 0;
};

}  // namespace platform
