#include "internal/irrigation/policy.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/json_record.h"

namespace brivanta::irrigation {

namespace {

constexpr double kMinLatitude = 35, kMaxLatitude = 37;
constexpr double kMinLongitude = -116, kMaxLongitude = -114;
constexpr double kMaxRainMM = 100, kMaxProbability = 100, kMaxDailyET0 = 20, kMaxWeekly = 180;
constexpr std::int64_t kLatestStart = 540;
constexpr std::int64_t kEarliestEvening = 1140, kLatestEvening = 1260;

}  // namespace

platform::Result<void> Policy::Validate() const {
  if (!(Latitude >= kMinLatitude && Latitude <= kMaxLatitude && Longitude >= kMinLongitude &&
        Longitude <= kMaxLongitude)) {
    return platform::Fail(
        "irrigation: the location must be in the Las Vegas valley (the watering days are LVVWD group F's)");
  }
  for (double v : {RainMM, RainProbability, BaselineWeeklyMinutes, ReferenceDailyET0, MinWeeklyMinutes,
                   MaxWeeklyMinutes}) {
    if (!std::isfinite(v) || v <= 0) {
      return platform::Fail(
          "irrigation: rain_mm, rain_probability, baseline_weekly_minutes, reference_daily_et0_mm, "
          "min_weekly_minutes and max_weekly_minutes must be above 0");
    }
  }
  if (RainProbability > kMaxProbability || RainMM > kMaxRainMM || ReferenceDailyET0 > kMaxDailyET0 ||
      MinWeeklyMinutes > MaxWeeklyMinutes || MaxWeeklyMinutes > kMaxWeekly || StartMinute < 0 ||
      StartMinute > kLatestStart) {
    return platform::Fail("irrigation: the policy is out of bounds");
  }
  if (EveningStartMinute != 0 && (EveningStartMinute < kEarliestEvening || EveningStartMinute > kLatestEvening)) {
    return platform::Fail(
        "irrigation: evening_start_minute must be 1140 to 1260 (19:00 to 21:00), or 0 for none");
  }
  return {};
}

platform::Result<Policy> Parse(std::string_view bytes) {
  auto j = platform::json::ParseFirst(bytes);
  if (!j) return platform::Fail(j.error());
  Policy p;
  auto r = platform::json::Decode(*j,
                                  {
                                      {"serial", &p.Serial},
                                      {"timezone", &p.TimeZone},
                                      {"dry_run", &p.DryRun},
                                      {"extra_shoulder_day", &p.ExtraShoulderDay},
                                      {"latitude", &p.Latitude},
                                      {"longitude", &p.Longitude},
                                      {"rain_mm", &p.RainMM},
                                      {"rain_probability", &p.RainProbability},
                                      {"baseline_weekly_minutes", &p.BaselineWeeklyMinutes},
                                      {"reference_daily_et0_mm", &p.ReferenceDailyET0},
                                      {"min_weekly_minutes", &p.MinWeeklyMinutes},
                                      {"max_weekly_minutes", &p.MaxWeeklyMinutes},
                                      {"start_minute", &p.StartMinute, "int"},
                                      {"evening_start_minute", &p.EveningStartMinute, "int"},
                                  },
                                  {.unknown = platform::json::Unknown::kRefuse, .what = "irrigation.Policy"});
  if (!r) return platform::Fail(r.error());
  return p;
}

}  // namespace brivanta::irrigation
