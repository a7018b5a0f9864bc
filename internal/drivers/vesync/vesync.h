#pragma once
// Levoit (VeSync) as a built-in maker: its driver row (the add card, the
// account status, the saved accounts, the device pages, the vesync
// command). The card's flow and the devices in Home come in through glue;
// without a card of its glue the row offers only the card's ID and name.
//
// Thread-safety: as internal/driver/builtin.h.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta::drivers::vesync {

struct glue {
  driver::cardMaker Card;                                      // the whole add card
  std::function<driver::driverRun(driver::driverEnv&)> Start;  // the devices in Home
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

// The vesync command: add and list.
[[nodiscard]] platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace brivanta::drivers::vesync
