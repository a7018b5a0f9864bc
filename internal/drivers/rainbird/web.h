#pragma once
// The Rain Bird card's two add steps: step 0 reads the controller at the
// typed address (rainbirdLook), a later step saves it with the zones picked
// to show in Home, through addRainBird.
//
// Thread-safety: each step runs in the web request that submits it.
// Errors: whole sentences for the page, as each step says.
#include <functional>
#include <string>

#include "internal/accounts/accounts.h"
#include "internal/driver/builtin.h"
#include "internal/drivers/rainbird/client.h"

namespace brivanta::drivers::rainbird {

// How step 0 reads a controller; replaceable in tests.
extern std::function<platform::Result<Info>(const platform::Context&, Client&)> readController;

// The card's steps over the bridge folder.
[[nodiscard]] driver::addStep rainbirdIntegration(const std::string& bridgeDir);

// The device pages: one line per saved controller ("rainbird:" + serial),
// its page with the zones shown in Home and the link to the watering policy,
// and the save of the zones picked there ("no Rain Bird %s in accounts.json",
// "keep at least one zone in Home").
[[nodiscard]] std::vector<ui::DeviceRef> rainbirdRefs(const accounts::Accounts& a);
[[nodiscard]] std::pair<ui::DevicePage, bool> rainbirdPage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] platform::Result<void> rainbirdSave(const std::string& bridgeDir, const std::string& key,
                                                  const ui::Object& values);

}  // namespace brivanta::drivers::rainbird
