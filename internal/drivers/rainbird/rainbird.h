#pragma once
// Rain Bird as a built-in maker: its driver row (the controllers' start-up,
// the add card, the controller count, the saved controllers, the addresses
// discovery finds already linked, the watering policy's file). Its commands
// are two words long ("rainbird add") and share the program's dispatcher.
//
// Thread-safety: as internal/driver/builtin.h.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/driver/builtin.h"
#include "internal/drivers/rainbird/start.h"

namespace brivanta::drivers::rainbird {

struct glue {
  driver::stepMaker Add;  // the card's connect step
  startGlue Start;
};

// The maker with the program's own glue, as the catalogue lists it.
[[nodiscard]] driver::builtinMaker Builtin();
// The maker over the glue given: tests pass fakes, and what g leaves empty
// the row leaves out.
[[nodiscard]] driver::builtinMaker Builtin(glue g);

// The zones after a controller's address on the accounts list: "",
// ", zone 3" or ", zones 1, 2, 5", in the saved order.
[[nodiscard]] std::string zoneList(const std::vector<std::int64_t>& zones);

}  // namespace brivanta::drivers::rainbird
