#pragma once
// The operational key pair a commissioner asks the node to make, and the
// PKCS#10 request for its certificate.
//
// Thread-safety: pure functions.
// Errors: the platform's key generation and request-building errors,
// unchanged.
#include <cstdint>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"

namespace tandrel::attest {

// A new P-256 key pair from the secure random source; it belongs to the
// caller.
[[nodiscard]] platform::Result<platform::EcPrivateKey> NewOperationalKey();

// A DER certification request for key: subject organizationName "CSA"
// (PrintableString), the key's public half, no attributes, ECDSA with
// SHA-256 by the key itself.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> CSR(const platform::EcPrivateKey& key);

}  // namespace tandrel::attest
