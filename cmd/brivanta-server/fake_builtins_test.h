#pragma once
// For tests: the built-in makers built over glue a test fills with fakes,
// each through its own package's Builtin(glue), in the catalogue's order.
// What a test leaves empty the maker leaves out, so fakeBuiltins{}.makers()
// is every built-in maker without the program's glue.
//
// Thread-safety: a plain value.
#include <vector>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/doorwatch/builtin.h"
#include "internal/drivers/flo/flo.h"
#include "internal/drivers/hue/glue/builtin.h"
#include "internal/drivers/rainbird/rainbird.h"
#include "internal/drivers/reolink/reolink.h"
#include "internal/drivers/ring/builtin.h"
#include "internal/drivers/simplisafe/simplisafe.h"
#include "internal/drivers/vesync/vesync.h"
#include "internal/virtual/builtin.h"

namespace brivanta {

struct fakeBuiltins {
  drivers::rainbird::glue RainBird;
  drivers::vesync::glue VeSync;
  drivers::flo::glue Flo;
  drivers::simplisafe::glue SimpliSafe;
  virtualdev::glue Virtual;
  drivers::hue::glue::builtinGlue Hue;
  doorwatch::glue Doorwatch;
  drivers::ring::glue Ring;
  drivers::reolink::glue Reolink;

  [[nodiscard]] std::vector<driver::builtinMaker> makers() const {
    return builtinsWith({
        drivers::rainbird::Builtin(RainBird),
        drivers::vesync::Builtin(VeSync),
        drivers::flo::Builtin(Flo),
        drivers::simplisafe::Builtin(SimpliSafe),
        virtualdev::Builtin(Virtual),
        drivers::hue::glue::Builtin(Hue),
        doorwatch::Builtin(Doorwatch),
        drivers::ring::Builtin(Ring),
        drivers::reolink::Builtin(Reolink),
    });
  }
};

}  // namespace brivanta
