/*
 * Reads the loosely typed characteristic values into plain numbers, flags and text, and scales
 * them between the two systems' units. The readers look at the type a value really holds and fall
 * back to a neutral result, so callers have no error path to handle. Everything that narrows to a
 * smaller integer clamps first, which keeps the casts defined for extreme input.
 */
#include "internal/matterbridge/convert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "platform/strings.h"

namespace brivanta::matterbridge {

std::int64_t whole(const pellow::hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // which is undefined for it.
    if (std::isnan(*d)) return 0;
    // 2^63 as a double; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (*d >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);
  }
  return 0;
}

std::int64_t whole(const pellow::hap::Characteristic* c) { return c ? whole(c->Value()) : 0; }

double number(const pellow::hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

bool isWhole(const pellow::hap::Value& v, std::int64_t n) {
  const auto* i = std::get_if<std::int64_t>(&v);
  return i && *i == n;
}

bool isTrue(const pellow::hap::Value& v) {
  const auto* b = std::get_if<bool>(&v);
  return b && *b;
}

std::string text(const pellow::hap::Characteristic* c) {
  if (!c) return {};
  // v is a local copy, so moving the string out of it leaves the characteristic untouched.
  pellow::hap::Value v = c->Value();
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return {};
}

std::optional<tandrel::cluster::LockState> lockState(const pellow::hap::Characteristic* c) {
  switch (whole(c)) {
    case 0:
      return tandrel::cluster::kUnlocked;
    case 1:
      return tandrel::cluster::kLocked;
    case 2:
      return tandrel::cluster::kNotFullyLocked;
    default:
      return std::nullopt;
  }
}

std::uint8_t levelOf(std::int64_t percent) {
  percent = std::clamp<std::int64_t>(percent, 0, 100);
  // Adding 50 rounds to nearest: 50 percent gives 12750 / 100 = 127, 1 percent gives 304 / 100 =
  // 3. Only 0 percent yields level 0, which is raised to 1.
  auto level = static_cast<std::uint8_t>((percent * 254 + 50) / 100);
  return level == 0 ? 1 : level;
}

// 127 is half the divisor, so this rounds too and undoes levelOf for each whole percent: 127
// becomes 50 again, and level 1 becomes 0.
std::int64_t percentOf(std::uint8_t level) { return (std::int64_t{level} * 100 + 127) / 254; }

std::int64_t brightness(const pellow::hap::Characteristic* c) {
  if (!c) return 0;
  pellow::hap::Value v = c->Value();
  const auto* i = std::get_if<std::int64_t>(&v);
  return i ? std::clamp<std::int64_t>(*i, 0, 100) : 0;
}

std::int16_t hundredths(double celsius) {
  if (std::isnan(celsius)) return 0;
  double h = std::round(celsius * 100);
  // Clamping before the cast also covers infinities; 21.456 degrees arrives here as 2146.
  return static_cast<std::int16_t>(std::clamp(h, -27315.0, 32767.0));
}

std::pair<double, double> setpointRange(const pellow::hap::Characteristic& setp) {
  if (setp.Min && setp.Max && *setp.Max > *setp.Min) return {*setp.Min, *setp.Max};
  return {10, 38};
}

std::string cut32(std::string_view s) { return std::string(platform::CutUTF8(s, 32)); }

}  // namespace brivanta::matterbridge
