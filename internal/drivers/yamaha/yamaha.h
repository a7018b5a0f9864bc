#pragma once
// Yamaha's row of the driver table, and what it points to: the subcommand
// ("brivanta-server yamaha add|list"), the add card, the start on the
// bridge (each zone of each saved receiver a television under the health
// registry), the account lines and the remove page's entries. Adding, from
// the command line or the web form, is one step (linkYamaha): find the
// receivers (an SSDP search, every answering device read at once), or read
// the address typed, and merge what answered into the "yamaha" list of
// accounts.json by device ID, keeping the saved inputs' order. A running
// bridge does not pick up what was added; both paths say to restart.
//
//   driver::registerDriver(drivers::yamaha::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("yamaha add or yamaha
// list", "No Yamaha MusicCast receiver answered at that address. ...",
// ...), and accounts.json's.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/yamaha/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::yamaha {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "yamaha";

// How adding reaches the network; empty members take the program's own.
struct yamahaNet {
  // The discovery step: the candidates' addresses; empty: findYamaha.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of the reads; null: the client package's own.
  const platform::http::Client* HTTP = nullptr;
};

// Every device answering an SSDP search within 3 s (only reading one tells
// a receiver from anything else), on the interface the program picked.
[[nodiscard]] platform::Result<std::vector<std::string>> findYamaha(const platform::Context& ctx);
// The receiver at address, described and named, within 3 s.
[[nodiscard]] platform::Result<Config> readYamaha(const platform::Context& ctx, const std::string& address,
                                                  const yamahaNet& net = {});
// Finds (ip empty) or reads (ip given, then named name when name is not
// empty) the receivers and saves them; gives the entries saved, in list order.
[[nodiscard]] platform::Result<std::vector<Config>> linkYamaha(const platform::Context& ctx,
                                                               const std::string& bridgeDir, const std::string& name,
                                                               const std::string& ip, const yamahaNet& net = {});

// The subcommand: the words after "yamaha".
[[nodiscard]] platform::Result<void> runYamaha(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const yamahaNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration yamahaIntegration(const std::string& bridgeDir, const yamahaNet& net = {});
// Starts every zone of every saved receiver; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startYamaha(driver::driverEnv& env);
// The zone's label for the health registry: its display name.
[[nodiscard]] std::string zoneLabel(const Zone& zone, const Config& cfg);
// One account line and one saved entry per saved receiver; none when the
// list does not decode.
[[nodiscard]] std::vector<ui::Account> yamahaAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> yamahaSaved(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::yamaha
