#pragma once
// Raw ECDSA P-256 with SHA-256, as Matter carries it: a signature is 64 bytes,
// r then s, each 32 bytes big-endian; a public key is a 65-byte uncompressed
// point. CASE, attestation and the device make and check every signature here.
//
// Thread-safety: pure functions; keys may be shared.
// Errors: SignRaw gives the signing primitive's error or "cert: malformed
// ECDSA signature"; VerifyRaw gives PublicKey's error for an unusable key and
// ErrSignature itself for every other failure.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"

namespace tandrel::cert {

using RawSignature = std::array<std::uint8_t, 64>;

// ECDSA over the SHA-256 of message, with a fresh random nonce.
[[nodiscard]] platform::Result<RawSignature> SignRaw(const platform::EcPrivateKey& key,
                                                     std::span<const std::uint8_t> message);

[[nodiscard]] platform::Result<void> VerifyRaw(std::span<const std::uint8_t> public_key,
                                               std::span<const std::uint8_t> message,
                                               std::span<const std::uint8_t> signature);

// Exactly a 65-byte uncompressed point (0x04 first) on the curve.
[[nodiscard]] platform::Result<platform::EcPublicKey> PublicKey(std::span<const std::uint8_t> point);

// The DER ECDSA-Sig-Value of a 64-byte raw signature; nullopt for any other
// length.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> rawToDER(std::span<const std::uint8_t> raw);
// The raw form of a DER ECDSA-Sig-Value whose integers fit 32 bytes.
[[nodiscard]] platform::Result<RawSignature> derToRaw(std::span<const std::uint8_t> der);

}  // namespace tandrel::cert
