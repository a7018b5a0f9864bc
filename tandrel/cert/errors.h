#pragma once
// The six fixed errors of package cert. Every failure of decoding and of
// validation wraps one of them (compare with platform::Is) and adds its detail
// after ": ".
//
// Thread-safety: constants.
#include "platform/error.h"

namespace tandrel::cert {

extern const platform::Error ErrMalformed;  // "cert: malformed certificate"
extern const platform::Error ErrChain;      // "cert: chain does not validate"
extern const platform::Error ErrValidity;   // "cert: outside its validity period"
extern const platform::Error ErrSignature;  // "cert: signature does not verify"
extern const platform::Error ErrUsage;      // "cert: usage not allowed"
extern const platform::Error ErrCertType;   // "cert: wrong certificate type"

}  // namespace tandrel::cert
