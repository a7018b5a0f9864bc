#pragma once
// The fixed errors of package pase, compared by identity with platform::Is.
// Failures that end a handshake wrap ErrEstablishmentFailed together with
// their cause ("pase: session establishment failed: spake2p: key
// confirmation failed"), so both can be tested.
//
// Thread-safety: constants.
#include "platform/error.h"

namespace tandrel::pase {

extern const platform::Error ErrMalformed;            // "pase: malformed message"
extern const platform::Error ErrEstablishmentFailed;  // "pase: session establishment failed"
extern const platform::Error ErrUnexpected;           // "pase: unexpected message"

// "<a>: <b>", recognisable as both a and b.
[[nodiscard]] platform::Error WrapBoth(const platform::Error& a, const platform::Error& b);

}  // namespace tandrel::pase
