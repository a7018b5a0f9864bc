#pragma once
// P-256 keys over OpenSSL: ECDSA signatures over a digest the caller made,
// ECDH, and the key forms the Matter and attestation code exchange (65-byte
// uncompressed points, 32-byte big-endian scalars, PEM files).
//
//   auto key = EcPrivateKey::Generate();
//   auto sig = key->SignDigest(Sha256Sum(msg));          // DER ECDSA-Sig-Value
//   auto pub = EcPublicKey::Parse(key->PublicKey());
//   bool ok = pub->VerifyDigest(Sha256Sum(msg), *sig);
//
// Thread-safety: keys are immutable after construction; copies share the
// OpenSSL key, and every operation may run on any task at once.
// Lifetime: nothing returned refers to the key.
// Errors: "ec: ..." texts naming what was refused ("ec: point must be 65
// bytes, uncompressed", "ec: point is not on the P-256 curve", "ec: scalar out
// of range"); OpenSSL failures give "ec: <operation> failed".
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/random.h"

namespace platform {

// A scalar of the wrong length, zero, or not below the group order.
extern const Error ErrScalarOutOfRange;  // "ec: scalar out of range"

using EcPoint = std::array<std::uint8_t, 65>;   // 0x04, X, Y
using EcScalar = std::array<std::uint8_t, 32>;  // big-endian

class EcPublicKey {
 public:
  // Accepts exactly a 65-byte uncompressed point (0x04 first) on the curve.
  [[nodiscard]] static Result<EcPublicKey> Parse(std::span<const std::uint8_t> point);

  [[nodiscard]] const EcPoint& Bytes() const { return point_; }
  // True when der (an ECDSA-Sig-Value) is a valid signature of digest.
  [[nodiscard]] bool VerifyDigest(std::span<const std::uint8_t> digest, std::span<const std::uint8_t> der) const;

 private:
  friend class EcPrivateKey;
  EcPublicKey(std::shared_ptr<void> pkey, const EcPoint& point) : pkey_(std::move(pkey)), point_(point) {}
  std::shared_ptr<void> pkey_;  // EVP_PKEY
  EcPoint point_{};
};

class EcPrivateKey {
 public:
  // A fresh key from the secure generator.
  [[nodiscard]] static Result<EcPrivateKey> Generate();
  // A fresh key whose scalar is drawn from rand: 32-byte candidates are drawn
  // until one lies in 1..n-1, so a fixed reader gives a fixed key.
  [[nodiscard]] static Result<EcPrivateKey> FromRandom(const RandomReader& rand);
  // Requires nothing: a scalar that is not 32 bytes or not in 1..n-1 fails.
  [[nodiscard]] static Result<EcPrivateKey> FromScalar(std::span<const std::uint8_t> scalar);
  // A PEM private key ("EC PRIVATE KEY" or PKCS#8) on P-256.
  [[nodiscard]] static Result<EcPrivateKey> FromPem(std::string_view pem);

  [[nodiscard]] const EcPoint& PublicKey() const { return pub_; }
  // The secret scalar, for storage in an owner-only state file. The caller
  // wipes its copy once stored.
  [[nodiscard]] EcScalar Scalar() const;

  // ECDSA over digest with OpenSSL's random nonce; the DER ECDSA-Sig-Value.
  [[nodiscard]] Result<std::vector<std::uint8_t>> SignDigest(std::span<const std::uint8_t> digest) const;
  // The ECDH shared secret (the X coordinate) with a peer's uncompressed
  // point. The caller wipes it once it has served.
  [[nodiscard]] Result<EcScalar> Ecdh(std::span<const std::uint8_t> peer) const;

  // The OpenSSL EVP_PKEY, for the platform's own builders (certificate
  // requests). Lives as long as this key or any copy of it.
  [[nodiscard]] void* Native() const { return pkey_.get(); }

 private:
  EcPrivateKey(std::shared_ptr<void> pkey, const EcPoint& pub) : pkey_(std::move(pkey)), pub_(pub) {}
  std::shared_ptr<void> pkey_;  // EVP_PKEY
  EcPoint pub_{};
};

}  // namespace platform
