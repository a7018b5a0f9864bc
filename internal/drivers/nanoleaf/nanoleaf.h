#pragma once
// Nanoleaf's row of the driver table, and what it points to: the subcommand
// ("brivanta-server nanoleaf add|list"), the add card, the start on the
// bridge (each saved controller one Lightbulb under the health registry),
// the account lines and the remove page's entries. Adding, from the command
// line or the web form, is one step (linkNanoleaf): find the controllers (a
// DNS-SD browse for _nanoleafapi._tcp, or the address typed), pair with each
// (it answers only in pairing mode, which its owner starts by holding the
// power button), read its description, and merge what paired into the
// "nanoleaf" list of accounts.json by serial number, token and all. A
// running bridge does not pick up what was added; both paths say to restart.
//
//   driver::registerDriver(drivers::nanoleaf::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("nanoleaf add or
// nanoleaf list", kPairingSentence, "no Nanoleaf panels answered; check
// they're on and on this network, or give the IP address", ...), the
// client's, and accounts.json's. No text names a token.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/nanoleaf/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::nanoleaf {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "nanoleaf";

// What an add says when the controllers would not pair.
inline constexpr const char* kPairingSentence =
    "Hold the power button on your Nanoleaf controller for 5 to 7 seconds until the lights flash, then try again "
    "within 30 seconds.";

// How the glue reaches the controllers; empty members take the program's own.
struct nanoleafNet {
  // The discovery step: the controllers' addresses; empty: findNanoleaf.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find;
  // The HTTP client of the probes and the devices; null: the package's own.
  const platform::http::Client* HTTP = nullptr;
};

// The controllers announcing _nanoleafapi._tcp on the network within 4 s.
[[nodiscard]] platform::Result<std::vector<std::string>> findNanoleaf(const platform::Context& ctx);

// Pairs with the controller at ip and reads its description: its saved
// entry. Fails with ErrNotPairing itself when it is not in pairing mode.
[[nodiscard]] platform::Result<Config> probeNanoleaf(const platform::Context& ctx, const std::string& ip,
                                                     const nanoleafNet& net = {});

// Pairs with the controller at ip (then named name when name is not empty)
// or with every one found, and saves them; gives the entries saved.
[[nodiscard]] platform::Result<std::vector<Config>> linkNanoleaf(const platform::Context& ctx,
                                                                 const std::string& bridgeDir, const std::string& name,
                                                                 const std::string& ip, const nanoleafNet& net = {});

// The subcommand: the words after "nanoleaf".
[[nodiscard]] platform::Result<void> runNanoleaf(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                 const nanoleafNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration nanoleafIntegration(const std::string& bridgeDir, const nanoleafNet& net = {});
// Starts every saved controller; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startNanoleaf(driver::driverEnv& env, const nanoleafNet& net = {});
// One account line and one saved entry per saved controller; none when the
// list does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::nanoleaf
