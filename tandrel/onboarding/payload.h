#pragma once
// The Matter onboarding payload and the two forms a commissioner takes from a
// user: the manual pairing code (decimal digits ending in a Verhoeff check
// digit) and the QR-code text ("MT:" followed by base-38), laid out as the
// Matter core specification's onboarding-payload section defines them.
//
// Thread-safety: a Payload is a plain value; its operations keep no state.
// Errors: ManualCode and QRCode first check the payload and return the first
// fault found, in this order: "onboarding: version %d, want 0",
// "onboarding: invalid passcode", "onboarding: unknown commissioning flow %d",
// "onboarding: discriminator out of range". QRCode also refuses a short
// discriminator ("onboarding: a QR code needs the full 12-bit discriminator").
// No partial code is ever returned.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tandrel::onboarding {

// How a commissioner finds the node in commissioning mode. Values above 2 can
// be read off the wire and are refused by the payload check.
enum class Flow : std::uint8_t {
  kStandard = 0,    // commissionable as soon as it is powered
  kUserIntent = 1,  // the user must act on the device first
  kCustom = 2,      // the vendor's instructions say how
};

// Discovery capability bits.
inline constexpr std::uint8_t kSoftAP = 0x01;
inline constexpr std::uint8_t kBLE = 0x02;
inline constexpr std::uint8_t kOnNetwork = 0x04;

struct Payload {
  std::uint8_t Version = 0;  // only 0 is accepted
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
  onboarding::Flow Flow = Flow::kStandard;
  std::uint8_t Capabilities = 0;
  // The 12-bit discriminator, or the 4-bit short one when ShortDiscriminator.
  std::uint16_t Discriminator = 0;
  bool ShortDiscriminator = false;
  std::uint32_t Passcode = 0;  // 27 bits
  // Extension bytes appended after the packed fields in the QR form.
  std::vector<std::uint8_t> Extra;

  // 11 digits for the standard flow; 21 (vendor and product appended) for the
  // others.
  [[nodiscard]] platform::Result<std::string> ManualCode() const;
  // "MT:" and the base-38 text of the packed fields and Extra.
  [[nodiscard]] platform::Result<std::string> QRCode() const;
};

// False for the passcodes no node may use: 0, the eight repeated digits
// 11111111 to 88888888, 12345678, 87654321 and everything above 99999998.
[[nodiscard]] bool PasscodeAllowed(std::uint32_t passcode);

}  // namespace tandrel::onboarding
