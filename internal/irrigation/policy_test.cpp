#include "internal/irrigation/policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace brivanta::irrigation {
namespace {

constexpr const char* kLocation =
    "irrigation: the location must be in the Las Vegas valley (the watering days are LVVWD group F's)";
constexpr const char* kAboveZero =
    "irrigation: rain_mm, rain_probability, baseline_weekly_minutes, reference_daily_et0_mm, min_weekly_minutes "
    "and max_weekly_minutes must be above 0";
constexpr const char* kBounds = "irrigation: the policy is out of bounds";
constexpr const char* kEvening =
    "irrigation: evening_start_minute must be 1140 to 1260 (19:00 to 21:00), or 0 for none";

Policy good() {
  Policy p;
  p.Latitude = 36.1;
  p.Longitude = -115.2;
  p.RainMM = 3;
  p.RainProbability = 50;
  p.BaselineWeeklyMinutes = 120;
  p.ReferenceDailyET0 = 7;
  p.MinWeeklyMinutes = 30;
  p.MaxWeeklyMinutes = 180;
  p.StartMinute = 300;
  return p;
}

TEST(IrrigationPolicy, ValidateTable) {
  struct Case {
    const char* name;
    std::function<void(Policy&)> change;
    const char* want;  // empty: valid
  };
  const Case cases[] = {
      {"good", [](Policy&) {}, ""},
      {"corners low", [](Policy& p) { p.Latitude = 35, p.Longitude = -116; }, ""},
      {"corners high", [](Policy& p) { p.Latitude = 37, p.Longitude = -114; }, ""},
      {"latitude just south", [](Policy& p) { p.Latitude = 34.999; }, kLocation},
      {"longitude east", [](Policy& p) { p.Longitude = -113.9; }, kLocation},
      {"location checked first", [](Policy& p) { p.Latitude = 0, p.RainMM = 0; }, kLocation},
      {"rain 0", [](Policy& p) { p.RainMM = 0; }, kAboveZero},
      {"max weekly negative", [](Policy& p) { p.MaxWeeklyMinutes = -1; }, kAboveZero},
      {"rain 101", [](Policy& p) { p.RainMM = 101; }, kBounds},
      {"probability 101", [](Policy& p) { p.RainProbability = 101; }, kBounds},
      {"et0 21", [](Policy& p) { p.ReferenceDailyET0 = 21; }, kBounds},
      {"min above max", [](Policy& p) { p.MinWeeklyMinutes = 100, p.MaxWeeklyMinutes = 90; }, kBounds},
      {"max 181", [](Policy& p) { p.MaxWeeklyMinutes = 181; }, kBounds},
      {"start 541", [](Policy& p) { p.StartMinute = 541; }, kBounds},
      {"start negative", [](Policy& p) { p.StartMinute = -1; }, kBounds},
      {"evening 1200", [](Policy& p) { p.EveningStartMinute = 1200; }, ""},
      {"evening 1100", [](Policy& p) { p.EveningStartMinute = 1100; }, kEvening},
      {"evening 1261", [](Policy& p) { p.EveningStartMinute = 1261; }, kEvening},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p = good();
    c.change(p);
    auto r = p.Validate();
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

TEST(IrrigationPolicy, ParseReadsEveryKeyAndRefusesUnknownOnes) {
  auto p = Parse(R"({"serial":"0123456789ABCDEF","timezone":"America/Los_Angeles","dry_run":true,
    "extra_shoulder_day":true,"latitude":36,"longitude":-115.5,"rain_mm":2.5,"rain_probability":40,
    "baseline_weekly_minutes":120,"reference_daily_et0_mm":7,"min_weekly_minutes":30,"max_weekly_minutes":150,
    "start_minute":240,"evening_start_minute":1200} trailing text is not read)");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Serial, "0123456789ABCDEF");
  EXPECT_EQ(p->TimeZone, "America/Los_Angeles");
  EXPECT_TRUE(p->DryRun);
  EXPECT_TRUE(p->ExtraShoulderDay);
  EXPECT_EQ(p->Longitude, -115.5);
  EXPECT_EQ(p->RainMM, 2.5);
  EXPECT_EQ(p->MaxWeeklyMinutes, 150);
  EXPECT_EQ(p->StartMinute, 240);
  EXPECT_EQ(p->EveningStartMinute, 1200);
  EXPECT_TRUE(p->Validate());

  struct Bad {
    const char* text;
    const char* want;
  };
  const Bad bad[] = {
      {R"({"rain_mmm": 3})", "json: unknown field \"rain_mmm\""},
      {R"({"start_minute": 1.5})", ""},
      {R"({"latitude": "36"})", ""},
      {R"([1])", ""},
      {"", ""},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = Parse(b.text);
    ASSERT_FALSE(r);
    if (*b.want != '\0') {
      EXPECT_EQ(r.error().Text(), b.want);
    }
  }
}

}  // namespace
}  // namespace brivanta::irrigation
