#pragma once
// Elgato's row of the driver table, and what it points to: the subcommand
// ("brivanta-server elgato add|list"), the add card, the start on the bridge
// (each saved device one Lightbulb per light under the health registry),
// the account lines and the remove page's entries. Adding, from the command
// line or the web form, is one step (linkElgato): find the lights (a DNS-SD
// browse for _elg._tcp, or the address typed), read each one's description
// and lights, and merge what answered into the "elgato" list of
// accounts.json by serial number. A running bridge does not pick up what was
// added; both paths say to restart.
//
//   driver::registerDriver(drivers::elgato::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("elgato add or elgato
// list", "no Elgato lights answered; check they're on and on this network,
// or give the IP address", ...), the client's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/elgato/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::elgato {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "elgato";

// How the glue reaches the lights; empty members take the program's own.
struct elgatoNet {
  // The discovery step: the lights' addresses; empty: findElgato.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of the probes and the devices; null: the package's own.
  const platform::http::Client* HTTP = nullptr;
};

// The lights announcing _elg._tcp on the network within 4 s.
[[nodiscard]] platform::Result<std::vector<std::string>> findElgato(const platform::Context& ctx);

// The saved entry of the device at ip: its description and its lights.
[[nodiscard]] platform::Result<Config> probeElgato(const platform::Context& ctx, const std::string& ip,
                                                   const elgatoNet& net = {});

// Finds (ip empty) or probes (ip given, then named name when name is not
// empty) the lights and saves them; gives the entries saved.
[[nodiscard]] platform::Result<std::vector<Config>> linkElgato(const platform::Context& ctx,
                                                               const std::string& bridgeDir, const std::string& name,
                                                               const std::string& ip, const elgatoNet& net = {});

// The subcommand: the words after "elgato".
[[nodiscard]] platform::Result<void> runElgato(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const elgatoNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration elgatoIntegration(const std::string& bridgeDir, const elgatoNet& net = {});
// Starts every saved device; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startElgato(driver::driverEnv& env, const elgatoNet& net = {});
// One account line and one saved entry per saved device; none when the
// list does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::elgato
