#pragma once
// The Rain Bird WiFi module's sealed messages, both directions: the SHA-256
// of the plaintext (32 bytes), the IV (16), then the AES-256-CBC ciphertext
// of the plaintext padded with zero bytes to a whole number of blocks. The
// key is the SHA-256 of the controller's password.
//
// Thread-safety: pure functions.
// Errors: open gives ErrNotSealed for a message that cannot be one (shorter
// than 64 bytes, or not 48 bytes plus whole blocks).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brivanta::drivers::rainbird {

extern const platform::Error ErrNotSealed;  // "rainbird: reply is not an encrypted message"

// The sealed bytes of plaintext under password with this IV.
[[nodiscard]] std::vector<std::uint8_t> seal(std::string_view password, std::string_view plaintext,
                                             const std::array<std::uint8_t, 16>& iv);
// The plaintext of a sealed message, without its trailing padding and blanks
// (0x10, 0x0A, 0x00, 0x20, 0x09, 0x0D). The digest is not compared: a wrong
// password shows as a plaintext that is not JSON.
[[nodiscard]] platform::Result<std::string> open(std::string_view password, std::span<const std::uint8_t> message);
// The SHA-256 of a certificate's DER bytes, 64 lower-case hex digits.
[[nodiscard]] std::string CertHash(std::span<const std::uint8_t> der);

}  // namespace brivanta::drivers::rainbird
