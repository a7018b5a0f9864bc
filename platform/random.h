#pragma once
// Random sources. A RandomReader fills a buffer or fails; the secure one draws
// from the operating system's generator through OpenSSL. Code that draws keys,
// codes or nonces takes a RandomReader so tests can give fixed bytes.
//
// Thread-safety: SecureRandom may be called from any task.
#include <cstdint>
#include <functional>
#include <span>

#include "platform/error.h"

namespace platform {

using RandomReader = std::function<Result<void>(std::span<std::uint8_t>)>;

// Fills out from the secure generator.
[[nodiscard]] Result<void> SecureRandom(std::span<std::uint8_t> out);

// SecureRandom as a RandomReader.
[[nodiscard]] inline RandomReader SecureReader() { return SecureRandom; }

// A random integer in [0, n) from the secure generator; n must be above 0.
[[nodiscard]] std::uint64_t RandomBelow(std::uint64_t n);

// Constant-time comparison of two byte strings of any length.
[[nodiscard]] bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites key material so it does not linger in memory.
void Wipe(std::span<std::uint8_t> b);

}  // namespace platform
