#pragma once
// The trust logic of package cert: whether a node certificate, an optional
// intermediate and a fabric's root form a valid chain, whether a certificate
// may be a fabric's root at all, and the compressed fabric ID that names a
// fabric on the network.
//
// Thread-safety: pure functions.
// Errors: every failure wraps ErrChain, ErrValidity, ErrUsage, ErrCertType or
// ErrMalformed with a detail; a certificate whose signature does not verify
// reads "cert: signature does not verify: <type> certificate" (it wraps
// ErrSignature).
#include <cstdint>
#include <optional>
#include <span>

#include "platform/error.h"
#include "tandrel/cert/cert.h"

namespace tandrel::cert {

// nil when node ← intermediate (may be null) ← root is valid at now; no time
// skips every validity-period check.
[[nodiscard]] platform::Result<void> VerifyChain(const Cert& node, const Cert* intermediate, const Cert& root,
                                                 std::optional<Time> now);

// nil when the certificate can be a fabric's trusted root.
[[nodiscard]] platform::Result<void> ValidateRoot(const Cert& root);

// HKDF-SHA256 over the root key without its format byte, salt the fabric ID
// big-endian, info "CompressedFabric", 8 bytes read big-endian.
[[nodiscard]] platform::Result<std::uint64_t> CompressedFabricID(std::span<const std::uint8_t> root_public_key,
                                                                 std::uint64_t fabric_id);

// Internal steps shared by the two checks above.
[[nodiscard]] platform::Result<void> checkNode(const Cert& c);
[[nodiscard]] platform::Result<void> checkFuture(const Cert& c);

}  // namespace tandrel::cert
