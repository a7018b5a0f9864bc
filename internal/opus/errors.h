#pragma once
// The fixed errors of package opus, compared by identity with platform::Is.
//
// Thread-safety: constants.
#include "platform/error.h"

namespace brivanta::opus {

extern const platform::Error ErrFrameSize;  // "opus: a frame is 320 samples"
extern const platform::Error ErrOverflow;   // "opus: packet overflow"

}  // namespace brivanta::opus
