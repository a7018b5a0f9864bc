#pragma once
// The program's glue of the built-in makers whose pieces the program binds
// at start: the virtual devices', the door reminders', Hue's (its card
// browses on the interface picked at start) and Ring's.
//
// Thread-safety: as internal/driver/builtin.h.
#include "internal/doorwatch/builtin.h"
#include "internal/drivers/hue/glue/builtin.h"
#include "internal/drivers/ring/builtin.h"
#include "internal/virtual/builtin.h"

namespace brivanta {

[[nodiscard]] virtualdev::glue programVirtual();
[[nodiscard]] doorwatch::glue programDoorwatch();
[[nodiscard]] drivers::hue::glue::builtinGlue programHue();
[[nodiscard]] drivers::ring::glue programRing();

}  // namespace brivanta
