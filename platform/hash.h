#pragma once
// Hashes and key derivations over OpenSSL: a running SHA-256, HMAC, HKDF and
// PBKDF2. Used by the handshakes (PASE, CASE, pair setup) and the message
// protection, which all feed secrets through these functions.
//
// Thread-safety: the free functions keep no state and may be called from any
// task; one Sha256 belongs to one task at a time.
// Lifetime: nothing returned refers to the inputs.
// Errors: the derivations fail with "crypto: <what> failed" when OpenSSL
// refuses (for example an output longer than HKDF can give).
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/error.h"

namespace platform {

// The digests a derivation may use.
enum class Hash : std::uint8_t { kSha256, kSha512 };

using Sha256Digest = std::array<std::uint8_t, 32>;

// Sha256 is a running SHA-256: Write any number of times, Sum at any point
// (Sum does not end the hash; more may be written after it).
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Write(std::span<const std::uint8_t> data);
  [[nodiscard]] Sha256Digest Sum() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

using Md5Digest = std::array<std::uint8_t, 16>;

// One-shot MD5, for the device protocols that key or check with it; never
// for anything of the program's own.
[[nodiscard]] Md5Digest Md5Sum(std::span<const std::uint8_t> data);

// One-shot SHA-256.
[[nodiscard]] Sha256Digest Sha256Sum(std::span<const std::uint8_t> data);

// HMAC-SHA256 of data under key.
[[nodiscard]] Sha256Digest HmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// HKDF (RFC 5869) with the given digest; fills out. An empty salt means the
// all-zero salt of the digest's length, as the RFC says.
[[nodiscard]] Result<void> Hkdf(Hash hash, std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// PBKDF2 (RFC 8018) with HMAC over the given digest; fills out.
// Requires: iterations >= 1.
[[nodiscard]] Result<void> Pbkdf2(Hash hash, std::span<const std::uint8_t> password,
                                  std::span<const std::uint8_t> salt, std::uint32_t iterations,
                                  std::span<std::uint8_t> out);

}  // namespace platform
