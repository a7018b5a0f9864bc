#pragma once
// Ring as a built-in maker: its driver row (the sign-in card, the account
// count, the saved accounts, the devices discovery finds already linked, the
// ring command, its part of bridge pin). The pieces the program supplies come in through glue; what glue
// leaves empty the row leaves out.
//
// Thread-safety: as internal/driver/builtin.h.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"
#include "internal/drivers/ring/pages.h"

namespace brivanta::drivers::ring {

struct glue {
  // The sign-in step; it asks for the code field next.
  std::function<driver::addStep(const std::string& bridgeDir, const ui::AddField& code)> SignIn;
  std::function<driver::driverRun(driver::driverEnv&)> Start;
  // The ring command.
  std::function<platform::Result<void>(const std::vector<std::string>&, std::FILE*, std::FILE*)> Run;
  // The accounts' connections for the camera settings; none answers every
  // camera call with "ring: this helper has no Ring connection".
  ringClients Clients;
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

}  // namespace brivanta::drivers::ring
