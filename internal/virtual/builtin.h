#pragma once
// The virtual devices as a built-in maker: their driver row (the start, the
// make and edit cards, the count on the add page, the saved devices, their
// state file). What glue leaves empty the row leaves out, so tests build the
// same row around fakes.
//
// Thread-safety: as internal/driver/builtin.h.
#include <functional>

#include "internal/driver/builtin.h"

namespace brivanta::virtualdev {

struct glue {
  driver::cardMaker Card;        // "virtual": make one
  driver::cardMaker ManageCard;  // "virtual-manage": change one
  std::function<driver::driverRun(driver::driverEnv&)> Start;
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

}  // namespace brivanta::virtualdev
