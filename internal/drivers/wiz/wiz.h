#pragma once
// WiZ's row of the driver table, and what it points to: the subcommand
// ("brivanta-server wiz add|list"), the add card, the start on the bridge
// (each saved device an Outlet or a Lightbulb under the health registry),
// the account lines and the remove page's entries. Adding, from the command
// line or the web form, is one step (linkWiz): ask the device at the address
// typed, or every device that answers the registration broadcast, for its
// description, and merge what answered into the "wiz" list of accounts.json
// by MAC address, keeping each saved device's name unless a new one is
// given. A running bridge does not pick up what was added; both paths say
// to restart.
//
//   driver::registerDriver(drivers::wiz::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("wiz add or wiz list",
// "no WiZ lights or plugs answered; check they're on and on this network,
// or give the IP address", ...), the client's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/wiz/client.h"
#include "internal/drivers/wiz/discover.h"
#include "internal/drivers/wiz/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::wiz {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "wiz";

// How adding reaches the network; empty members take the program's own.
struct wizNet {
  // The discovery step; empty: findWiz.
  std::function<platform::Result<std::vector<Found>>(const platform::Context&)> Find;
  // The clients' dialer; empty: theirs.
  Dialer Dial;
};

// The name a new device gets when none is given: "WiZ Plug" or "WiZ Light",
// a blank and the last four characters of its ID in capitals.
[[nodiscard]] std::string wizDefaultName(const Config& c);

// Reads the device at ip (ip given, then named name) or every device found
// and saves them; gives the entries saved, with the names they were saved
// under.
[[nodiscard]] platform::Result<std::vector<Config>> linkWiz(const platform::Context& ctx, const std::string& bridgeDir,
                                                            const std::string& name, const std::string& ip,
                                                            const wizNet& net = {});

// The subcommand: the words after "wiz".
[[nodiscard]] platform::Result<void> runWiz(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                            const wizNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration wizIntegration(const std::string& bridgeDir, const wizNet& net = {});
// Starts every saved device; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startWiz(driver::driverEnv& env, const Dialer& dial = {});
// One account line and one saved entry per saved device; none when the
// list does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::wiz
