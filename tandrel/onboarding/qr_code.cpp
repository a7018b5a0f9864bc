#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tandrel/onboarding/check.h"
#include "tandrel/onboarding/payload.h"

namespace tandrel::onboarding {
namespace {

constexpr char kBase38[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";

// Writes `count` bits of v into out, least significant first, from bit `at`.
void PutBits(std::array<std::uint8_t, 11>& out, unsigned at, std::uint64_t v, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if ((v >> i) & 1) out[(at + i) / 8] |= static_cast<std::uint8_t>(1u << ((at + i) % 8));
  }
}

// Three bytes give 5 characters, a last pair 4 and a last single byte 2:
// just enough base-38 digits for 2^24, 2^16 and 2^8 values.
std::string Base38(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v |= std::uint32_t{bytes[i + k]} << (8 * k);
    const int chars = n == 3 ? 5 : n == 2 ? 4 : 2;
    for (int c = 0; c < chars; ++c) {
      out += kBase38[v % 38];
      v /= 38;
    }
  }
  return out;
}

}  // namespace

platform::Result<std::string> Payload::QRCode() const {
  if (auto ok = Check(*this); !ok) return platform::Fail(ok.error());
  if (ShortDiscriminator) return platform::Fail("onboarding: a QR code needs the full 12-bit discriminator");
  std::array<std::uint8_t, 11> packed{};
  PutBits(packed, 0, Version, 3);
  PutBits(packed, 3, VendorID, 16);
  PutBits(packed, 19, ProductID, 16);
  PutBits(packed, 35, static_cast<std::uint8_t>(Flow), 2);
  PutBits(packed, 37, Capabilities, 8);
  PutBits(packed, 45, Discriminator, 12);
  PutBits(packed, 57, Passcode, 27);
  std::vector<std::uint8_t> bytes(packed.begin(), packed.end());
  bytes.insert(bytes.end(), Extra.begin(), Extra.end());
  return "MT:" + Base38(bytes);
}

}  // namespace tandrel::onboarding
