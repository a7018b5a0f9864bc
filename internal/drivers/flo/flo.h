#pragma once
// Moen Flo as a built-in maker: its driver row (the add card, the account
// status, the saved accounts, the devices discovery finds already linked,
// the flo command). The pieces not built yet (signing in, the devices in
// Home) come in through glue; what glue leaves empty the row leaves out.
//
// Thread-safety: as internal/driver/builtin.h.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta::drivers::flo {

struct glue {
  driver::stepMaker Add;                                  // the card's sign-in step
  std::function<driver::driverRun(driver::driverEnv&)> Start;  // the devices in Home
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

// The flo command. FIXME: the commands themselves.
[[nodiscard]] platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace brivanta::drivers::flo
