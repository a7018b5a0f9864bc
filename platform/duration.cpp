#include "platform/duration.h"

#include <cstdint>
#include <limits>

#include "platform/strings.h"

namespace platform {

namespace {

struct Unit {
  std::string_view name;
  std::uint64_t ns;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // micro sign
    {"\xCE\xBCs", 1000},  // Greek mu
    {"ms", 1000000},
    {"s", 1000000000ULL},
    {"m", 60 * 1000000000ULL},
    {"h", 3600 * 1000000000ULL},
};

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail(Errorf("time: invalid duration {}", Quote(orig))); };
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return invalid();
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return invalid();
    // The whole part.
    std::uint64_t whole = 0;
    std::size_t digits = 0;
    bool overflow = false;
    while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
      const auto d = static_cast<std::uint64_t>(text[0] - '0');
      if (whole > (kMax - d) / 10) overflow = true;
      whole = whole * 10 + d;
      text.remove_prefix(1);
      ++digits;
    }
    if (overflow) return invalid();
    // The fraction, as far as 64 bits carry it.
    std::uint64_t frac = 0, scale = 1;
    std::size_t fracDigits = 0;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        if (scale <= kMax / 10) {
          frac = frac * 10 + static_cast<std::uint64_t>(text[0] - '0');
          scale *= 10;
        }
        text.remove_prefix(1);
        ++fracDigits;
      }
    }
    if (digits == 0 && fracDigits == 0) return invalid();
    // The unit: letters up to the next digit or dot.
    std::size_t u = 0;
    while (u < text.size() && text[u] != '.' && !(text[u] >= '0' && text[u] <= '9')) ++u;
    const std::string_view unitText = text.substr(0, u);
    if (unitText.empty()) return Fail(Errorf("time: missing unit in duration {}", Quote(orig)));
    const Unit* unit = nullptr;
    for (const Unit& k : kUnits) {
      if (k.name == unitText) unit = &k;
    }
    if (unit == nullptr) {
      return Fail(Errorf("time: unknown unit {} in duration {}", Quote(unitText), Quote(orig)));
    }
    text.remove_prefix(u);
    if (whole > kMax / unit->ns) return invalid();
    std::uint64_t v = whole * unit->ns;
    if (frac > 0) {
      // frac/scale of a unit, computed without losing the small units.
      const long double part = static_cast<long double>(frac) * static_cast<long double>(unit->ns) /
                               static_cast<long double>(scale);
      v += static_cast<std::uint64_t>(part);
      if (v > kMax) return invalid();
    }
    total += v;
    if (total > kMax) return invalid();
  }
  const auto n = static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(neg ? -n : n);
}

}  // namespace platform
