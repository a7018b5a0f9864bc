#pragma once
// Daikin's row of the driver table, and what it points to: the subcommand
// ("brivanta-server daikin add|list"), the add card, the start on the
// bridge (each saved unit a HeaterCooler under the health registry), the
// account lines and the remove page's entries. Adding, from the command
// line or the web form, is one step (linkDaikin): the address typed, or
// every unit that answers the discovery broadcast, loaded from the unit
// itself and merged into the "daikin" list of accounts.json by MAC address.
// A running bridge does not pick up what was added; both paths say to
// restart.
//
//   driver::registerDriver(drivers::daikin::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("daikin add or daikin
// list", "No Daikin air conditioner answered at that address. ...", ...),
// the discovery's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/daikin/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::daikin {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "daikin";

// How adding reaches the network; empty members take the program's own.
struct daikinNet {
  // The discovery step: the units that answered; empty: findDaikin.
  std::function<platform::Result<std::vector<Config>>(const platform::Context&)> Find;
  // The HTTP client of the loads; null: the client package's own.
  const platform::http::Client* HTTP = nullptr;
};

// The units that answer the broadcast within 3 s, asked from UDP port 30000
// (any free port when that is taken).
[[nodiscard]] platform::Result<std::vector<Config>> findDaikin(const platform::Context& ctx);

// Loads the unit at address (then named name, when not empty) or, without
// an address, every unit found, and merges them into the saved list: a unit
// saved before keeps its saved name unless a name is given, and one without
// any name is "Daikin". Gives the units as saved.
[[nodiscard]] platform::Result<std::vector<Config>> linkDaikin(const platform::Context& ctx,
                                                               const std::string& bridgeDir, const std::string& name,
                                                               const std::string& address,
                                                               const daikinNet& net = {});

// The subcommand: the words after "daikin".
[[nodiscard]] platform::Result<void> runDaikin(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const daikinNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration daikinIntegration(const std::string& bridgeDir, const daikinNet& net = {});
// Starts every saved unit; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startDaikin(driver::driverEnv& env);
// One account line and one saved entry per saved unit; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::daikin
