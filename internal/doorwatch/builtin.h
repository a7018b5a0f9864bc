#pragma once
// The door reminders as a built-in maker: their driver row (the start and
// doorwatch.json). What glue leaves empty the row leaves out.
//
// Thread-safety: as internal/driver/builtin.h.
#include <functional>

#include "internal/driver/builtin.h"

namespace brivanta::doorwatch {

struct glue {
  std::function<driver::driverRun(driver::driverEnv&)> Start;
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

}  // namespace brivanta::doorwatch
