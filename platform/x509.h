#pragma once
// Self-signed certificates and their pins, over OpenSSL: what a local HTTPS
// server (the web page, a test peer) needs to present, and what a client needs
// to recognise it.
//
// Thread-safety: the functions keep no state.
// Errors: "x509: <what> failed" when OpenSSL refuses a step; "x509: bad IP
// address %q" for an address that is not IPv4 or IPv6 text; PEM texts that do
// not hold what was asked give "x509: no certificate in PEM" or "x509: no
// private key in PEM".
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform {

struct SelfSignedParams {
  std::string common_name;
  std::string organization;  // left out when empty
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;  // "127.0.0.1", "::1"
  std::chrono::system_clock::time_point not_before;
  std::chrono::system_clock::time_point not_after;
  std::vector<std::uint8_t> serial;  // big-endian, non-negative
};

struct PemPair {
  std::string cert;  // one "CERTIFICATE" block
  std::string key;   // one "EC PRIVATE KEY" block (SEC 1)
};

// A new ECDSA P-256 key and a certificate for it signed by itself with
// SHA-256: issuer = subject, key usage digital signature, extended key usage
// server authentication, basic constraints present and not a CA, and the
// given names as subject alternative names.
[[nodiscard]] Result<PemPair> MakeSelfSigned(const SelfSignedParams& params);

// The lower-case hex SHA-256 of the first certificate's DER encoding in a PEM
// text.
[[nodiscard]] Result<std::string> CertPin(std::string_view pem);

}  // namespace platform
