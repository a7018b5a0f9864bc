// Feeds arbitrary bytes to the forecast reader as the service's reply, then
// decides from what it read. Beyond "no crash": a decision's program is
// within the controller's bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/irrigation/weather.h"

namespace irrigation = brivanta::irrigation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto w = irrigation::decodeWeather(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!w) return 0;
  irrigation::Policy p;
  p.Latitude = 36.1, p.Longitude = -115.1, p.RainMM = 5, p.RainProbability = 50;
  p.BaselineWeeklyMinutes = 120, p.ReferenceDailyET0 = 6, p.MinWeeklyMinutes = 30, p.MaxWeeklyMinutes = 180;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(w->Time.empty() ? 0 : w->Time[0]));
  if (auto d = irrigation::Decide(p, *w, now, 6); d && !d->Program.valid()) std::abort();
  return 0;
}
