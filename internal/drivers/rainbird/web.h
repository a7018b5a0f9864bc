#pragma once
// The Rain Bird card's two add steps: step 0 reads the controller at the
// typed address (rainbirdLook), a later step saves it with the zones picked
// to show in Home, through addRainBird.
//
// Thread-safety: each step runs in the web request that submits it.
// Errors: whole sentences for the page, as each step says.
#include <functional>
#include <string>

#include "internal/driver/builtin.h"
#include "internal/drivers/rainbird/client.h"

namespace brivanta::drivers::rainbird {

// How step 0 reads a controller; replaceable in tests.
extern std::function<platform::Result<Info>(const platform::Context&, Client&)> readController;

// The card's steps over the bridge folder.
[[nodiscard]] driver::addStep rainbirdIntegration(const std::string& bridgeDir);

}  // namespace brivanta::drivers::rainbird
