#pragma once
// WLED's row of the driver table, and what it points to: the subcommand
// ("brivanta-server wled add|list"), the add card, the start on the bridge
// (each saved controller a Lightbulb under the health registry), the account
// lines and the remove page's entries. Adding, from the command line or the
// web form, is one step (linkWLED): find the controllers (a DNS-SD browse
// for _wled._tcp, or the address typed), ask each for its description, and
// merge what answered into the "wled" list of accounts.json by MAC address.
// A running bridge does not pick up what was added; both paths say to
// restart.
//
//   driver::registerDriver(drivers::wled::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("wled add or wled
// list", "no WLED lights answered; check they're on and on this network, or
// give the IP address", ...), the client's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/wled/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}
namespace tandrel::mdns {
struct Instance;
}

namespace brivanta::drivers::wled {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "wled";

// How adding reaches the network; empty members take the program's own.
struct wledNet {
  // The discovery step: the controllers' addresses; empty: findWLED.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of the probes; null: the client package's own.
  const platform::http::Client* HTTP = nullptr;
};

// The controllers announcing _wled._tcp on the network within 4 s, browsed
// on the interface the program picked (driver::browseInterface()).
[[nodiscard]] platform::Result<std::vector<std::string>> findWLED(const platform::Context& ctx);
// Of each instance, its first IPv4 address, each address once, in order.
[[nodiscard]] std::vector<std::string> addressesOf(const std::vector<tandrel::mdns::Instance>& found);

// Finds (ip empty) or probes (ip given, then named name when name is not
// empty) the controllers and saves them; gives the entries saved.
[[nodiscard]] platform::Result<std::vector<Config>> linkWLED(const platform::Context& ctx,
                                                             const std::string& bridgeDir, const std::string& name,
                                                             const std::string& ip, const wledNet& net = {});

// The subcommand: the words after "wled".
[[nodiscard]] platform::Result<void> runWLED(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const wledNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration wledIntegration(const std::string& bridgeDir, const wledNet& net = {});
// Starts every saved controller; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startWLED(driver::driverEnv& env);
// One account line and one saved entry per saved controller; none when the
// list does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::wled
