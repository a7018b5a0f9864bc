#pragma once
// Hue as a built-in maker: its driver row (the start of the fades, lamps and
// dials, the fade card, its files). What glue leaves empty the row leaves
// out, so tests build the same row around fakes.
//
// Thread-safety: as internal/driver/builtin.h.
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta::drivers::hue::glue {

// The fade card's form, add step and status line, and the start.
struct builtinGlue {
  std::function<std::function<std::vector<ui::AddField>()>(const std::string& bridgeDir)> FadeForm;
  driver::stepMaker Fade;
  std::function<std::function<std::string()>(const std::string& bridgeDir)> FadeStatus;
  std::function<driver::driverRun(driver::driverEnv&)> Start;
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(builtinGlue g);

}  // namespace brivanta::drivers::hue::glue
