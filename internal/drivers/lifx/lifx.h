#pragma once
// LIFX's row of the driver table, and what it points to: the subcommand
// ("brivanta-server lifx add|list"), the add card, the start on the bridge
// (each saved bulb a Lightbulb under the health registry), the account lines
// and the remove page's entries. Adding, from the command line or the web
// form, is one step (linkLifx): find the bulbs (GetService broadcast, or sent
// to the address typed), ask each for its label, version and firmware, and
// merge what answered into the "lifx" list of accounts.json by MAC address.
// A bulb added again keeps its saved name unless a name is given with its
// address; a new one takes the name given, else its LIFX label, else "LIFX"
// and the last four digits of its MAC. A running bridge does not pick up
// what was added; both paths say to restart.
//
//   driver::registerDriver(drivers::lifx::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("lifx add or lifx
// list", "no LIFX lights answered; check they're on and on this network, or
// give the IP address", ...), the client's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/lifx/client.h"
#include "internal/drivers/lifx/discover.h"
#include "internal/drivers/lifx/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::lifx {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "lifx";

// How adding reaches the network; empty members take the program's own.
struct lifxNet {
  // The discovery step towards "host:port"; empty: findLifx.
  std::function<platform::Result<std::vector<Found>>(const platform::Context&, const std::string& target)> Find;
  // The dialer of the reads; empty: the client's own.
  Dialer Dial;
};

// Opens a UDP socket for IPv4 on any port with broadcast allowed, runs
// Discover towards target for 3 s and closes it.
[[nodiscard]] platform::Result<std::vector<Found>> findLifx(const platform::Context& ctx, const std::string& target);

// Reads one bulb (Label, Version, HostFirmware, stopping at the first error)
// and makes its entry.
[[nodiscard]] platform::Result<Config> lifxRead(const platform::Context& ctx, const std::string& ip,
                                                const std::string& mac, int port, const Dialer& dial);

// Finds (ip empty) or reads (ip given, then named name) the bulbs and saves
// them; gives the entries saved, each with the name the merge chose.
[[nodiscard]] platform::Result<std::vector<Config>> linkLifx(const platform::Context& ctx,
                                                             const std::string& bridgeDir, const std::string& name,
                                                             const std::string& ip, const lifxNet& net = {});

// The subcommand: the words after "lifx".
[[nodiscard]] platform::Result<void> runLifx(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const lifxNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration lifxIntegration(const std::string& bridgeDir, const lifxNet& net = {});
// Starts every saved bulb; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startLifx(driver::driverEnv& env);
// One account line and one saved entry per saved bulb; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::lifx
