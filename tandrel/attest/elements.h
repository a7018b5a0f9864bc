#pragma once
// The TLV payloads of the two commissioning answers a node signs: the
// attestation elements (certification declaration, nonce, timestamp,
// firmware information) and the NOCSR elements (certificate request, nonce,
// three vendor-reserved values). Both are one anonymous structure of at most
// 900 bytes; empty optional octet strings are left out.
//
// Thread-safety: pure functions.
// Errors: ErrElements for an empty first value or a nonce that is not 32
// bytes; "attest: elements longer than 900 bytes"; the TLV writer's errors.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"

namespace tandrel::attest {

extern const platform::Error ErrElements;  // "attest: missing value or nonce of the wrong size"

inline constexpr std::size_t kMaxElements = 900;

[[nodiscard]] platform::Result<std::vector<std::uint8_t>> AttestationElements(
    std::span<const std::uint8_t> declaration, std::span<const std::uint8_t> nonce, std::uint32_t timestamp,
    std::span<const std::uint8_t> firmware);

[[nodiscard]] platform::Result<std::vector<std::uint8_t>> NOCSRElements(std::span<const std::uint8_t> csr,
                                                                        std::span<const std::uint8_t> nonce,
                                                                        std::span<const std::uint8_t> vendor1,
                                                                        std::span<const std::uint8_t> vendor2,
                                                                        std::span<const std::uint8_t> vendor3);

}  // namespace tandrel::attest
