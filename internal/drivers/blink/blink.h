#pragma once
// The Blink maker's row: the blink command ("blink login|list"), the add
// card with its verification-code step, the start of the saved accounts'
// systems on the bridge, and the account lines and saved entries.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/blink/client.h"
#include "internal/ui/integration.h"
#include "platform/error.h"

namespace brivanta::drivers::blink {

[[nodiscard]] platform::Result<void> runBlink(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                              const Endpoints& cloud);
[[nodiscard]] ui::Integration blinkIntegration(const std::string& bridgeDir, const Endpoints& cloud);
[[nodiscard]] driver::driverRun startBlink(driver::driverEnv& env, const Endpoints& cloud);
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::blink
