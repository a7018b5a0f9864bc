#pragma once
// Roku's row of the driver table, and what it points to: the subcommand
// ("brivanta-server roku add|list"), the add card, the start on the bridge
// (each saved Roku a television under the health registry), the account
// lines and the remove page's entries. Adding, from the command line or the
// web form, is one step (linkRoku): find the Rokus (an SSDP search, or the
// address typed), read each one's description and apps, and merge what
// answered into the "roku" list of accounts.json by serial number, keeping
// the saved apps' order. A running bridge does not pick up what was added;
// both paths say to restart.
//
//   driver::registerDriver(drivers::roku::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("roku add or roku
// list", "no Rokus answered; check they're on and on this network, or give
// the IP address", ...), the client's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/roku/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}
namespace brivanta::discover {
struct Answer;
}

namespace brivanta::drivers::roku {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "roku";

// How adding reaches the network; empty members take the program's own.
struct rokuNet {
  // The discovery step: the Rokus' addresses; empty: findRoku.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of the probes; null: the client package's own.
  const platform::http::Client* HTTP = nullptr;
};

// "Roku TV" or "Roku player".
[[nodiscard]] std::string rokuKind(bool tv);
// Whether an SSDP answer is a Roku's: "roku:ecp" in its USN (any case) or
// "Roku" in its Server header.
[[nodiscard]] bool isRoku(const discover::Answer& a);
// The Rokus answering an SSDP search within 3 s, on the interface the
// program picked (driver::browseInterface()).
[[nodiscard]] platform::Result<std::vector<std::string>> findRoku(const platform::Context& ctx);

// The saved entry of the Roku at ip, from its description and apps.
[[nodiscard]] platform::Result<Config> readRoku(const platform::Context& ctx, const std::string& ip,
                                                const rokuNet& net = {});
// Finds (ip empty) or reads (ip given, then named name when name is not
// empty) the Rokus and saves them; gives the entries saved, in list order.
[[nodiscard]] platform::Result<std::vector<Config>> linkRoku(const platform::Context& ctx,
                                                             const std::string& bridgeDir, const std::string& name,
                                                             const std::string& ip, const rokuNet& net = {});

// The subcommand: the words after "roku".
[[nodiscard]] platform::Result<void> runRoku(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const rokuNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration rokuIntegration(const std::string& bridgeDir, const rokuNet& net = {});
// Starts every saved Roku; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startRoku(driver::driverEnv& env);
// One account line and one saved entry per saved Roku; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> rokuAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> rokuSaved(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::roku
