#pragma once
// The Blink maker's row: the blink command ("blink login|list"), the add
// card with its verification-code step, the start of the saved accounts'
// systems on the bridge, and the account lines and saved entries.
#include <cstdio>
#include <string>
#include <utility>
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

// The device pages (pages.cpp).
[[nodiscard]] std::vector<ui::DeviceRef> blinkRefs(const accounts::Accounts& a);
[[nodiscard]] std::pair<ui::DevicePage, bool> blinkPage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] platform::Result<void> blinkSave(const std::string& bridgeDir, const std::string& key,
                                               const ui::Object& values);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::blink
