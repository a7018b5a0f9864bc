#pragma once
// SimpliSafe as a built-in maker: its driver row (the add card, the account
// status, the saved accounts, the simplisafe command, the device pages). The
// card's steps and the start on the bridge come in through glue; what glue
// leaves empty the row leaves out.
//
// Thread-safety: as internal/driver/builtin.h.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta::drivers::simplisafe {

struct glue {
  driver::stepMaker Add;                                       // the card's first step
  std::function<driver::driverRun(driver::driverEnv&)> Start;  // the system in Home
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

// The simplisafe command ("simplisafe add", "simplisafe list").
[[nodiscard]] platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace brivanta::drivers::simplisafe
