#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "tandrel/onboarding/check.h"
#include "tandrel/onboarding/payload.h"

namespace tandrel::onboarding {
namespace {

// The Verhoeff check digit: the dihedral group D5's multiplication table, the
// position permutation and the inverses.
constexpr std::uint8_t kMul[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};
constexpr std::uint8_t kPerm[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8},
};
constexpr std::uint8_t kInv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

char VerhoeffDigit(const std::string& digits) {
  std::uint8_t c = 0;
  std::size_t i = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, ++i) {
    c = kMul[c][kPerm[(i + 1) % 8][*it - '0']];
  }
  return static_cast<char>('0' + kInv[c]);
}

}  // namespace

platform::Result<std::string> Payload::ManualCode() const {
  if (auto ok = Check(*this); !ok) return platform::Fail(ok.error());
  const unsigned d = ShortDiscriminator ? Discriminator : Discriminator >> 8;
  const bool long_form = Flow != Flow::kStandard;
  const unsigned first = ((d >> 2) & 0x3) | (long_form ? 0x4 : 0);
  const unsigned second = ((d & 0x3) << 14) | (Passcode & 0x3FFF);
  const unsigned third = (Passcode >> 14) & 0x1FFF;
  std::string code = fmt::format("{}{:05}{:04}", first, second, third);
  if (long_form) code += fmt::format("{:05}{:05}", VendorID, ProductID);
  code += VerhoeffDigit(code);
  return code;
}

}  // namespace tandrel::onboarding
