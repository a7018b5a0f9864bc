#pragma once
// The symmetric cryptography of HomeKit pairing: key derivation (HKDF with
// SHA-512) and the one-shot sealing of pairing sub-messages with
// ChaCha20-Poly1305 under a label nonce.
//
// Nonces are 12 bytes: four zero bytes, then either a 64-bit counter
// little-endian (Nonce) or up to eight label bytes, zero-filled (LabelNonce).
//
// Thread-safety: the functions keep no state.
// Errors: Open gives ErrBadKeyLength for a key that is not 32 bytes and
// ErrAuthentication when the tag does not verify; Seal only fails when the
// cipher library cannot be set up.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pellow/secure/chacha.h"
#include "platform/error.h"

namespace pellow::secure {

using KeyBytes = std::array<std::uint8_t, kKeySize>;

// HKDF-SHA-512 (RFC 5869) of the secret with the salt and info texts, 32
// bytes long.
[[nodiscard]] KeyBytes Key(std::span<const std::uint8_t> secret, std::string_view salt, std::string_view info);

// Ciphertext followed by the tag, sealed under LabelNonce(label) with no
// additional data.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> Seal(std::span<const std::uint8_t, kKeySize> key,
                                                               std::string_view label,
                                                               std::span<const std::uint8_t> plaintext);

// The plaintext of what Seal made with the same key and label.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> Open(std::span<const std::uint8_t> key, std::string_view label,
                                                               std::span<const std::uint8_t> sealed);

[[nodiscard]] NonceBytes Nonce(std::uint64_t counter);
[[nodiscard]] NonceBytes LabelNonce(std::string_view label);

}  // namespace pellow::secure
