#pragma once
// The payload check that both code forms run first (internal to the package).
//
// Thread-safety: keeps no state.
// Errors: the payload errors listed in payload.h, in that order.
#include "platform/error.h"
#include "tandrel/onboarding/payload.h"

namespace tandrel::onboarding {

[[nodiscard]] platform::Result<void> Check(const Payload& p);

}  // namespace tandrel::onboarding
