#pragma once
// Encrypted content-encoding "aes128gcm" and the Web Push message
// encryption built on it: the receiver's P-256 key and auth secret turn the
// sender's key (carried in the message's header) into the content key.
// Both directions, so the local fake can send what the receiver reads.
//
// Thread-safety: pure functions.
// Errors: "ece: ..." naming what was refused (a short header, a record size
// below 18, a key ID that is not a P-256 point, a record that fails its tag,
// a bad padding delimiter, a missing last record).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"

namespace platform::push {

using Bytes = std::vector<std::uint8_t>;

// Decrypts a whole aes128gcm body (header and records) with the input
// keying material ikm.
[[nodiscard]] Result<Bytes> DecryptContent(std::span<const std::uint8_t> body, std::span<const std::uint8_t> ikm);
// The aes128gcm body of plaintext in records of rs bytes (at least 18), with
// that salt (16 bytes) and key ID.
[[nodiscard]] Result<Bytes> EncryptContent(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> ikm,
                                           std::span<const std::uint8_t> salt, std::uint32_t rs,
                                           std::span<const std::uint8_t> keyID);

// A Web Push message for the receiver: its private scalar (32 bytes), public
// point (65 bytes) and auth secret (16 bytes); the sender's point is the
// header's key ID.
[[nodiscard]] Result<Bytes> DecryptWebPush(std::span<const std::uint8_t> body, std::span<const std::uint8_t> uaPrivate,
                                           std::span<const std::uint8_t> authSecret);
// What a sender with key as makes for that receiver.
[[nodiscard]] Result<Bytes> EncryptWebPush(std::span<const std::uint8_t> plaintext,
                                           std::span<const std::uint8_t> uaPublic,
                                           std::span<const std::uint8_t> authSecret, const EcPrivateKey& as,
                                           std::span<const std::uint8_t> salt, std::uint32_t rs = 4096);

// URL-safe base64 without padding; decoding also takes padded text.
[[nodiscard]] std::string Base64URL(std::span<const std::uint8_t> b);
[[nodiscard]] Result<Bytes> FromBase64URL(std::string_view text);

}  // namespace platform::push
