#include "tandrel/onboarding/payload.h"

#include "tandrel/onboarding/check.h"

namespace tandrel::onboarding {

bool PasscodeAllowed(std::uint32_t passcode) {
  // Trivial passcodes are refused because a commissioner would guess them first.
  constexpr std::uint32_t kRefused[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555,
                                        66666666, 77777777, 88888888, 12345678, 87654321};
  if (passcode > 99999998) return false;
  for (std::uint32_t r : kRefused) {
    if (passcode == r) return false;
  }
  return true;
}

platform::Result<void> Check(const Payload& p) {
  if (p.Version != 0) return platform::Fail(platform::Errorf("onboarding: version {}, want 0", p.Version));
  if (!PasscodeAllowed(p.Passcode)) return platform::Fail("onboarding: invalid passcode");
  if (static_cast<std::uint8_t>(p.Flow) > 2) {
    return platform::Fail(
        platform::Errorf("onboarding: unknown commissioning flow {}", static_cast<std::uint8_t>(p.Flow)));
  }
  if ((p.ShortDiscriminator && p.Discriminator > 15) || p.Discriminator > 4095) {
    return platform::Fail("onboarding: discriminator out of range");
  }
  return {};
}

}  // namespace tandrel::onboarding
