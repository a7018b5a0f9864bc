#pragma once
// Tasmota's row of the driver table, and what it points to: the subcommand
// ("brivanta-server tasmota add|list"), the add card, the start on the
// bridge (each saved device's outlets and light under one health unit), the
// account lines and the remove page's entries. A device is always added by
// its IP address and, when it has one, its web password: the device's
// "Status 0" answer becomes the saved entry, merged into the "tasmota" list
// of accounts.json by MAC address. A running bridge does not pick up what was
// added; both paths say to restart.
//
//   driver::registerDriver(drivers::tasmota::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the command's and the card's sentences ("the device at <ip> wants
// its web password, or refused the one given", ...), the client's wrapped,
// and accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/tasmota/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::tasmota {

inline constexpr const char* kName = "tasmota";

// What an entry shows in Home: "2 outlets and Light", "1 outlet", "Light", "".
[[nodiscard]] std::string tasmotaParts(const Config& c);

// Asks the device at ip for "Status 0" and saves what it says; http null:
// the client's own.
[[nodiscard]] platform::Result<Config> linkTasmota(const platform::Context& ctx, const std::string& bridgeDir,
                                                   const std::string& name, const std::string& ip,
                                                   const std::string& password,
                                                   const platform::http::Client* http = nullptr);

[[nodiscard]] platform::Result<void> runTasmota(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                const platform::http::Client* http = nullptr);
[[nodiscard]] ui::Integration tasmotaIntegration(const std::string& bridgeDir,
                                                 const platform::http::Client* http = nullptr);
[[nodiscard]] driver::driverRun startTasmota(driver::driverEnv& env);
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::tasmota
