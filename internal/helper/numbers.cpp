// Numbers: a value between a minimum and a maximum that rules set and read
// through a dimmable light whose level 1 to 254 maps onto the range.
#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"

namespace brivanta::helper {
namespace {

constexpr std::int64_t kNumberBound = 1000000;
constexpr std::size_t kUnitBytes = 16;

}  // namespace

helper::Number Helper::Number(std::int64_t n) {
  return readStored(state_.Numbers, n, defaultNumber());
}

platform::Result<void> Helper::updateNumber(std::int64_t n,
                                            const std::function<platform::Result<void>(helper::Number&)>& change) {
  if (n < 1 || n > cfg_.Numbers) return platform::Fail(platform::Errorf("no number {}", n));
  std::lock_guard lock(mu_);
  auto it = state_.Numbers.find(n);
  helper::Number rec = it == state_.Numbers.end() ? defaultNumber() : it->second;
  if (auto r = change(rec); !r) return r;
  if (it == state_.Numbers.end() || rec != it->second) {
    state_.Numbers[n] = rec;
    saveLocked();
  }
  return {};
}

void Helper::setNumberOn(std::int64_t n, bool on) {
  (void)updateNumber(n, [on](helper::Number& rec) -> platform::Result<void> {
    rec.On = on;
    return {};
  });
}

void Helper::setNumberLevel(std::int64_t n, std::uint8_t level) {
  const Time now = cfg_.Now();
  auto r = updateNumber(n, [this, n, level, now](helper::Number& rec) -> platform::Result<void> {
    if (rec.Level != level) more_.numberAt[n] = now;
    rec.Level = level;
    return {};
  });
  if (r) more_.numbers[n - 1].set->Changed({0x000B});
}

platform::Result<void> Helper::SetNumberRange(std::int64_t n, std::int64_t min, std::int64_t max,
                                              const std::string& unit) {
  if (min < -kNumberBound || max > kNumberBound || min >= max) {
    return platform::Fail(platform::Errorf("min and max are -{} to {}, min below max", kNumberBound, kNumberBound));
  }
  if (unit.size() > kUnitBytes) return platform::Fail(platform::Errorf("unit is over {} bytes", kUnitBytes));
  const Time now = cfg_.Now();
  auto r = updateNumber(n, [this, n, min, max, &unit, now](helper::Number& rec) -> platform::Result<void> {
    if (rec.Min != min || rec.Max != max) more_.numberAt[n] = now;
    rec.Min = min;
    rec.Max = max;
    rec.Unit = unit;
    return {};
  });
  if (!r) return r;
  more_.numbers[n - 1].set->Changed({0x0008, 0x0009, 0x000A, 0x000B});
  return {};
}

}  // namespace brivanta::helper
