#pragma once
// deCONZ's row of the driver table, and what it points to: the subcommand
// ("brivanta-server deconz add|list"), the add card, the start on the bridge
// (each saved gateway one Gateway whose accessories are its devices, under
// the health registry), the account lines and the remove page's entries.
//
// Adding, from the command line or the web form, is one step (linkDeconz):
// check the address typed, or look for gateways with an SSDP search; make
// sure what answers "/api/config" on port 80 or 8080 is a deCONZ gateway; get
// an API key from it (which it hands out only for a short time after the
// user presses Authenticate app in the Phoscon app), or use the key the user
// gave or the one saved for the same gateway; read its lights and sensors;
// and save the gateway by bridge ID in the "deconz" list of accounts.json.
// A running bridge does not pick up what was added; both paths say to
// restart.
//
// The API key is a secret: the subcommand reads it from a prompt that does
// not echo (or from standard input), never from its arguments, which other
// users and the shell's history see.
//
//   driver::registerDriver(drivers::deconz::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("deconz add or deconz
// list", "no deCONZ gateway answered; check it's on and on this network, or
// give its IP address", the unlock instruction, ...), the client's, and
// accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/deconz/client.h"
#include "internal/drivers/deconz/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::deconz {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "deconz";

// What linking fails with when a gateway is locked.
inline constexpr const char* kUnlock =
    "Open the Phoscon app, go to Gateway, Advanced, press Authenticate app, then add it again within 60 seconds.";

// How adding reaches the network; empty members take the program's own.
struct deconzNet {
  // The search for gateways: IPv4 addresses; empty: findDeconz.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of probes, pairing and reads; null: the client's own.
  const platform::http::Client* HTTP = nullptr;
};

// An error unless text is an IP address, or one with a port of 1 to 65535
// (host:port, [host]:port for IPv6).
[[nodiscard]] platform::Result<void> checkDeconzHost(std::string_view text);
// Whether a configuration is a deCONZ gateway's: a bridge ID that begins
// with 00212E (any letter case), or the model "deCONZ".
[[nodiscard]] bool isDeconz(const Info& info);
// One SSDP search of 3 s: the IPv4 senders of its answers, each once, in
// the order they answered; the search's error only when none answered.
[[nodiscard]] platform::Result<std::vector<std::string>> findDeconz(const platform::Context& ctx);

// What answered a probe: the address with its port, and its configuration.
struct probed {
  std::string host;
  Info info;
};
// Asks address's configuration (port 80, then 8080, when it has none), each
// try within 2 s; the last try's error when none is a deCONZ gateway.
[[nodiscard]] platform::Result<probed> probeDeconz(const platform::Context& ctx, const std::string& address,
                                                   const deconzNet& net = {});

// Finds (ip empty) or probes (ip given) the gateways, gets or reuses a key,
// reads their devices and saves them; gives the entries saved by this call.
[[nodiscard]] platform::Result<std::vector<Config>> linkDeconz(const platform::Context& ctx,
                                                               const std::string& bridgeDir, const std::string& ip,
                                                               const std::string& key, const deconzNet& net = {});

// The subcommand: the words after "deconz"; in is where "-key" reads the key.
[[nodiscard]] platform::Result<void> runDeconz(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const deconzNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration deconzIntegration(const std::string& bridgeDir, const deconzNet& net = {});
// Starts every saved gateway that has devices; gives their accessories in
// the saved order.
[[nodiscard]] driver::driverRun startDeconz(driver::driverEnv& env);
// One account line and one saved entry per saved gateway; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::deconz
