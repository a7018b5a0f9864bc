#pragma once
// What a light's Lightbulb service shows after a poll, checked in one go by
// the makers' device tests.
//
// Thread-safety: reads the characteristics' values, each behind its own lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <variant>

#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"

namespace brivanta::lights::testing {

struct shownLight {
  bool on = false;
  std::int64_t bri = 0, temp = 0;  // Brightness, Color Temperature (mireds)
  double hue = 0, sat = 0;
};

// Checks that svc shows want (hue and saturation to within 1e-9) and no
// fault.
inline void expectShown(const pellow::hap::Service& svc, const shownLight& want) {
  EXPECT_EQ(std::get<bool>(svc.Char("25")->Value()), want.on);
  EXPECT_EQ(std::get<std::int64_t>(svc.Char("8")->Value()), want.bri);
  EXPECT_EQ(std::get<std::int64_t>(svc.Char("CE")->Value()), want.temp);
  EXPECT_NEAR(std::get<double>(svc.Char("13")->Value()), want.hue, 1e-9);
  EXPECT_NEAR(std::get<double>(svc.Char("2F")->Value()), want.sat, 1e-9);
  EXPECT_EQ(std::get<std::int64_t>(svc.Char("77")->Value()), 0);
}

}  // namespace brivanta::lights::testing
