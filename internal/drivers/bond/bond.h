#pragma once
// Bond's row of the driver table, and what it points to: the subcommand
// ("brivanta-server bond add|list"), the add card, the start on the bridge
// (each shown device of each saved bridge an accessory under the health
// registry), the account lines and the remove page's entries. Adding, from
// the command line or the web form, is one step (linkBond): reach the bridge
// typed, or those found on the network, get its token (typed, or given out
// within 10 minutes of the bridge's power-on), read its devices and merge it
// into the "bond" list of accounts.json by its ID. A typed token goes only to
// the bridge typed, or to the one bridge found: never to every answer of a
// browse. A running bridge does not pick up what was added; both paths say
// to restart.
//
//   driver::registerDriver(drivers::bond::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card (the unplug message,
// "couldn't reach a Bond Bridge at <ip>: ...", ...) and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/bond/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::bond {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "bond";

// What an add says when the bridge keeps its token to itself.
extern const char* const kUnplug;

// How adding reaches the bridges; empty members take the program's own.
struct bondNet {
  // The discovery step: the addresses of the bridges found.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find = nullptr;
  const platform::http::Client* HTTP = nullptr;  // the bridges' HTTP client
};

// The first IPv4 address of each "_bond._tcp" instance answering within 4 s.
[[nodiscard]] platform::Result<std::vector<std::string>> findBond(const platform::Context& ctx);

// Pairs the bridge at ip (trimmed; empty: those found) with token (trimmed;
// empty: asked of the bridge), saves what it made and gives it.
[[nodiscard]] platform::Result<std::vector<Config>> linkBond(const platform::Context& ctx, const std::string& bridgeDir,
                                                             const std::string& ip, const std::string& token,
                                                             const bondNet& net = {});

// The lines of the card's Found: one per shown device of every entry.
[[nodiscard]] std::vector<std::string> foundLines(const std::vector<Config>& made);

// The subcommand: the words after "bond".
[[nodiscard]] platform::Result<void> runBond(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const bondNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration bondIntegration(const std::string& bridgeDir, const bondNet& net = {});
// Starts every shown device of every saved bridge; gives their accessories.
[[nodiscard]] driver::driverRun startBond(driver::driverEnv& env);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::bond
