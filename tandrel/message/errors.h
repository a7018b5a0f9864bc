#pragma once
// The fixed errors of package message, compared by identity with platform::Is.
//
// Thread-safety: constants.
#include "platform/error.h"

namespace tandrel::message {

extern const platform::Error ErrTruncated;            // "message: truncated"
extern const platform::Error ErrUnsupportedVersion;   // "message: unsupported version"
extern const platform::Error ErrCounterExhausted;     // "message: message counter exhausted"
extern const platform::Error ErrNotSynchronised;      // "message: peer counter not synchronised"
extern const platform::Error ErrDuplicate;            // "message: duplicate message counter"
extern const platform::Error ErrKeySize;              // "message: keys must be 16 bytes"
extern const platform::Error ErrPrivacyOnGroupsOnly;  // "message: privacy is supported on group sessions only"

}  // namespace tandrel::message
