// Feeds arbitrary bytes to the reader of irrigation.json, which a user writes
// by hand or a restore brings back, and to its checks. Beyond "no crash": a
// policy the checks pass has finite figures within their bounds, since the
// watering plan divides and scales by them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/irrigation/policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = brivanta::irrigation::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p || !p->Validate()) return 0;
  for (double v : {p->Latitude, p->Longitude, p->RainMM, p->RainProbability, p->BaselineWeeklyMinutes,
                   p->ReferenceDailyET0, p->MinWeeklyMinutes, p->MaxWeeklyMinutes}) {
    if (!std::isfinite(v)) std::abort();
  }
  if (!(p->MinWeeklyMinutes > 0 && p->MinWeeklyMinutes <= p->MaxWeeklyMinutes)) std::abort();
  if (p->StartMinute < 0 || p->StartMinute >= 24 * 60 || p->EveningStartMinute < 0 ||
      p->EveningStartMinute >= 24 * 60) {
    std::abort();
  }
  return 0;
}
