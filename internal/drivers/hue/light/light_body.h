#pragma once
// The light command body the bridge takes: each member present only when
// set. A transition of zero or less adds no "dynamics"; a longer one is
// capped at 6000 s and sent in whole milliseconds.
//
// Thread-safety: a pure function.
#include <chrono>
#include <optional>
#include <string>

#include "internal/drivers/hue/light/color.h"

namespace brivanta::drivers::hue::light {

struct LightCommand {
  std::optional<bool> on{};
  std::optional<double> brightness{};
  std::optional<XY> xy{};
  std::optional<int> mirek{};
  std::chrono::nanoseconds transition{0};
};

[[nodiscard]] std::string LightBody(const LightCommand& c);

}  // namespace brivanta::drivers::hue::light
