#pragma once
// Key derivations of message protection: the session keys that end a PASE or
// CASE handshake, and the group keys (operational key, group session ID,
// privacy key).
//
// Thread-safety: pure functions.
// Lifetime: results are copies; intermediate key material is wiped.
// Errors: ErrKeySize (errors.h) for a key other than 16 bytes; HKDF errors
// pass through.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace tandrel::message {

using Key = std::array<std::uint8_t, 16>;

struct SessionKeys {
  Key I2R{};                   // initiator to responder
  Key R2I{};                   // responder to initiator
  Key AttestationChallenge{};  // used by attestation and operational credentials
};

// HKDF-SHA256 over secret with salt (empty for none) and info, 48 bytes split
// into I2R, R2I and AttestationChallenge. PASE and CASE use the info
// "SessionKeys", resumption "SessionResumptionKeys".
[[nodiscard]] platform::Result<SessionKeys> DeriveSessionKeys(std::span<const std::uint8_t> secret,
                                                              std::span<const std::uint8_t> salt,
                                                              std::string_view info);

// HKDF-SHA256(key, no salt, "PrivacyKey"), 16 bytes.
[[nodiscard]] platform::Result<Key> PrivacyKey(std::span<const std::uint8_t> key);

// HKDF-SHA256(epoch key, salt = compressed fabric ID big-endian, "GroupKey v1.0").
[[nodiscard]] platform::Result<Key> GroupOperationalKey(std::span<const std::uint8_t> epoch_key,
                                                        std::uint64_t compressed_fabric_id);

// HKDF-SHA256(operational key, no salt, "GroupKeyHash"), 2 bytes read big-endian.
[[nodiscard]] platform::Result<std::uint16_t> GroupSessionID(std::span<const std::uint8_t> operational_key);

}  // namespace tandrel::message
