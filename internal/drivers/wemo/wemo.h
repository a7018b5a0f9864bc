#pragma once
// Wemo's row of the driver table, and what it points to: the subcommand
// ("brivanta-server wemo add|list"), the add card, the start on the bridge
// (each saved Wemo one accessory under the health registry), the account
// lines and the remove page's entries. Adding, from the command line or the
// web form, is one step (linkWemo): find the Wemos (an SSDP search, kept to
// the answers that name Belkin, or the address typed), read each one's
// description on the ports a Wemo listens on, and merge what answered into
// the "wemo" list of accounts.json by serial number. A running bridge does
// not pick up what was added; both paths say to restart.
//
//   driver::registerDriver(drivers::wemo::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("wemo add or wemo
// list", "no Wemos answered; check they're on and on this network, or give
// the IP address", ...), the client's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/discover/entry.h"
#include "internal/driver/driver.h"
#include "internal/drivers/wemo/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::wemo {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "wemo";

// How adding reaches the network; empty members take the program's own.
struct wemoNet {
  // The discovery step: the Wemos' addresses; empty: findWemo.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of the probes; null: the client package's own.
  const platform::http::Client* HTTP = nullptr;
};

// The Wemos answering one SSDP search within 3 s, sent on the interface the
// program picked (driver::browseInterface()).
[[nodiscard]] platform::Result<std::vector<std::string>> findWemo(const platform::Context& ctx);
// The IPv4 senders of the answers whose ST or USN names Belkin, each once,
// in the order of the answers.
[[nodiscard]] std::vector<std::string> addressesOf(const std::vector<discover::Answer>& answers);

// The kind as the glue's texts say it: "dimmer", "Insight plug", "light
// switch", else "plug".
[[nodiscard]] std::string kindWord(std::string_view kind);

// The Wemo at ip: its description from the first of the ports 49153, 49152,
// 49154 and 49155 that answers, each tried for at most 2 s.
[[nodiscard]] platform::Result<Config> readWemo(const platform::Context& ctx, const std::string& ip,
                                                const wemoNet& net = {});

// Finds (ip empty) or probes (ip given) the Wemos and saves them, named
// name when it is not empty, else keeping a saved entry's name; gives the
// saved entries of the Wemos found, in the saved list's order.
[[nodiscard]] platform::Result<std::vector<Config>> linkWemo(const platform::Context& ctx,
                                                             const std::string& bridgeDir, const std::string& name,
                                                             const std::string& ip, const wemoNet& net = {});

// The subcommand: the words after "wemo".
[[nodiscard]] platform::Result<void> runWemo(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const wemoNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration wemoIntegration(const std::string& bridgeDir, const wemoNet& net = {});
// Starts every saved Wemo; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startWemo(driver::driverEnv& env);
// One account line and one saved entry per saved Wemo; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> wemoAccountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> wemoSavedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::wemo
