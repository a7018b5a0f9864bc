#pragma once
// Reolink cameras as a built-in maker: its driver row (the add card, the
// saved cameras, the reolink commands). Each camera gets an accessory server
// of its own, so no bridge carries Reolink devices. The pieces the program
// supplies (the card's flow, the cameras in Home) come in through glue; without a
// card of its glue the row offers only the card's ID and name.
//
// Thread-safety: as internal/driver/builtin.h.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"

namespace brivanta::drivers::reolink {

struct glue {
  driver::cardMaker Card;                                      // the whole add card
  std::function<driver::driverRun(driver::driverEnv&)> Start;  // the cameras, each on a server of its own
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

// The reolink commands: probe, secure-video, dump, settings, bluetooth (cli.h).
[[nodiscard]] platform::Result<void> Run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);

}  // namespace brivanta::drivers::reolink
