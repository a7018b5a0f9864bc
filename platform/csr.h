#pragma once
// PKCS#10 certificate requests (RFC 2986) for P-256 keys, built by OpenSSL.
//
// Thread-safety: pure function; the key may be shared.
// Errors: "csr: <operation> failed" when OpenSSL refuses.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ec.h"
#include "platform/error.h"

namespace platform {

// A DER CertificationRequest: version 0, a subject of one relative
// distinguished name holding organizationName as a PrintableString, the
// key's public half (id-ecPublicKey, prime256v1, uncompressed point), no
// attributes, signed with ECDSA with SHA-256 by the same key.
// Requires: organization holds only PrintableString characters.
[[nodiscard]] Result<std::vector<std::uint8_t>> CertificateRequest(const EcPrivateKey& key,
                                                                   std::string_view organization);

}  // namespace platform
