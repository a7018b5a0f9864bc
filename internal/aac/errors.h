#pragma once
// The fixed errors of package aac, compared by identity with platform::Is.
// Their texts are shown to users as they stand.
//
// Thread-safety: constants.
#include "platform/error.h"

namespace brivanta::aac {

extern const platform::Error ErrCutShort;   // "aac: ADTS frame cut short"
extern const platform::Error ErrNoSync;     // "aac: no ADTS sync word"
extern const platform::Error ErrNotMono;    // "aac: not mono AAC-LC"
extern const platform::Error ErrMalformed;  // "aac: malformed frame"

}  // namespace brivanta::aac
