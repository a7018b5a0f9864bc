#pragma once
// The passcode side of SPAKE2+ (P-256, SHA-256): w0 and w1 derived from the
// setup passcode with PBKDF2, and the Verifier the device keeps instead of the
// passcode (w0 and L = w1·G).
//
// Thread-safety: pure functions and plain values.
// Lifetime: results are copies; the PBKDF2 output and w1 are wiped.
// Errors: "spake2p: salt is %d bytes, want 16 to 32", "spake2p: %d PBKDF2
// iterations, want 1000 to 100000", and for UnmarshalBinary "spake2p:
// verifier is %d bytes, want 97", "spake2p: verifier w0 out of range" or the
// point check's error.
#include <array>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace tandrel::spake2p {

struct W0W1 {
  std::array<std::uint8_t, 32> w0{};
  std::array<std::uint8_t, 32> w1{};
};

// PBKDF2-HMAC-SHA256 over the passcode as 4 bytes little-endian, 80 bytes;
// w0 and w1 are its two halves modulo the group order.
[[nodiscard]] platform::Result<W0W1> ComputeW0W1(std::uint32_t passcode, std::span<const std::uint8_t> salt,
                                                 std::uint32_t iterations);

struct Verifier {
  std::array<std::uint8_t, 32> W0{};
  std::array<std::uint8_t, 65> L{};  // w1·G, uncompressed

  // W0 then L, 97 bytes.
  [[nodiscard]] std::array<std::uint8_t, 97> MarshalBinary() const;
  // Checks everything before changing anything: a refused input leaves the
  // Verifier as it was.
  [[nodiscard]] platform::Result<void> UnmarshalBinary(std::span<const std::uint8_t> b);
};

[[nodiscard]] platform::Result<Verifier> NewVerifier(std::uint32_t passcode, std::span<const std::uint8_t> salt,
                                                     std::uint32_t iterations);

}  // namespace tandrel::spake2p
