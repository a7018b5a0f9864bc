#pragma once
// irrigation.json: the watering policy that lets the helper fit a Rain Bird
// controller's program to the weather, and its checks. The file is one JSON
// object; a key this record does not know is refused, so a misspelt key
// never silently falls back to a default.
//
//   auto p = irrigation::Parse(bytes);
//   if (!p) return p.error();
//   if (auto r = p->Validate(); !r) return r.error();
//
// Thread-safety: a Policy is a plain value.
// Errors: Parse gives the JSON decoder's text ("json: unknown field
// \"rain\"", "json: cannot decode string into \"rain_mm\" of type float64");
// Validate gives the first failed rule's text, each beginning
// "irrigation: ".
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::irrigation {

struct Policy {
  std::string Serial;    // the controller's serial; empty: the only one saved
  std::string TimeZone;  // the controller's zone by name; empty: the helper's
  bool DryRun = false;
  bool ExtraShoulderDay = false;
  double Latitude = 0;
  double Longitude = 0;
  double RainMM = 0;
  double RainProbability = 0;
  double BaselineWeeklyMinutes = 0;
  double ReferenceDailyET0 = 0;
  double MinWeeklyMinutes = 0;
  double MaxWeeklyMinutes = 0;
  std::int64_t StartMinute = 0;
  std::int64_t EveningStartMinute = 0;  // 0: none

  // The first value out of its bounds, as an error. Serial and TimeZone are
  // not checked here.
  [[nodiscard]] platform::Result<void> Validate() const;
};

// Decodes the first JSON value of bytes, refusing keys the record lacks.
[[nodiscard]] platform::Result<Policy> Parse(std::string_view bytes);

}  // namespace brivanta::irrigation
