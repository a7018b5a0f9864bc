#pragma once
// The fixed errors and the opcodes of package sigma (CASE). Errors that end a
// handshake wrap one of the fixed errors, often together with a cause
// ("sigma: session establishment failed: Sigma3 signature"), so callers test
// the kind with platform::Is.
//
// Thread-safety: constants.
#include <cstdint>

#include "platform/error.h"

namespace tandrel::sigma {

extern const platform::Error ErrMalformed;            // "sigma: malformed message"
extern const platform::Error ErrUnexpected;           // "sigma: unexpected message"
extern const platform::Error ErrEstablishmentFailed;  // "sigma: session establishment failed"
extern const platform::Error ErrNoFabric;             // "sigma: no fabric matches the destination"

// Secure-channel opcodes of CASE; the status report is 0x40 as for PASE.
inline constexpr std::uint8_t kOpSigma1 = 0x30;
inline constexpr std::uint8_t kOpSigma2 = 0x31;
inline constexpr std::uint8_t kOpSigma3 = 0x32;
inline constexpr std::uint8_t kOpSigma2Resume = 0x33;

}  // namespace tandrel::sigma
