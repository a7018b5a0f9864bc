/*
 * Draws a setup from a random source, checks its fields and turns it into the codes people type or
 * scan. Codes goes through Payload, which carries the passcode and discriminator but not UniqueID,
 * so the codes don't depend on the ID. New asks for its bytes in a fixed order, passcode,
 * discriminator, then ID, and the tests with fixed bytes rely on that order.
 */
#include "internal/setupcode/setup.h"

#include <array>

#include <fmt/format.h>

namespace brivanta::setupcode {

bool Setup::Valid() const {
  return tandrel::onboarding::PasscodeAllowed(Passcode) && Discriminator <= 4095 && !UniqueID.empty() &&
         UniqueID.size() <= 16;
}

tandrel::onboarding::Payload Setup::Payload() const {
  tandrel::onboarding::Payload p;
  p.Version = 0;
  p.VendorID = 0xFFF1;
  p.ProductID = 0x8000;
  p.Flow = tandrel::onboarding::Flow::kStandard;
  p.Capabilities = tandrel::onboarding::kOnNetwork;
  p.Discriminator = Discriminator;
  p.Passcode = Passcode;
  return p;
}

platform::Result<CodeTexts> Setup::Codes() const {
  const auto p = Payload();
  auto manual = p.ManualCode();
  if (!manual) return platform::Fail(manual.error());
  auto qr = p.QRCode();
  if (!qr) return platform::Fail(qr.error());
  std::string shown = *manual;
  // Splits at positions 4 and 7: "34970112332" becomes "3497-011-2332". A code of another length
  // is shown without dashes.
  if (shown.size() == 11) shown = shown.substr(0, 4) + "-" + shown.substr(4, 3) + "-" + shown.substr(7);
  return CodeTexts{std::move(shown), std::move(*qr)};
}

platform::Result<Setup> New(const platform::RandomReader& rand, std::string_view unique_id) {
  Setup s;
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    if (auto r = rand(b); !r) return platform::Fail(r.error());
    const std::uint32_t v =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    // 27 bits span 0..134217727, the smallest power-of-two range that covers 99999998. Drawing
    // again, instead of reducing with a remainder, keeps the allowed passcodes equally likely when
    // the source is uniform.
    s.Passcode = v >> 5;
    if (tandrel::onboarding::PasscodeAllowed(s.Passcode)) break;
  }
  std::array<std::uint8_t, 2> d{};
  if (auto r = rand(d); !r) return platform::Fail(r.error());
  s.Discriminator = static_cast<std::uint16_t>(((d[0] << 8) | d[1]) & 0x0FFF);
  if (!unique_id.empty()) {
    // A given ID is stored as it is and takes no bytes from rand.
    s.UniqueID = unique_id;
    return s;
  }
  std::array<std::uint8_t, 6> id{};
  if (auto r = rand(id); !r) return platform::Fail(r.error());
  for (auto x : id) s.UniqueID += fmt::format("{:02X}", x);
  return s;
}

}  // namespace brivanta::setupcode
