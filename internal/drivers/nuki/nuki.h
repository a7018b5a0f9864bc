#pragma once
// Nuki's row of the driver table, and what it points to: the subcommand
// ("brivanta-server nuki add|list"), the add card, the start on the bridge
// (each saved Nuki Bridge one supervised Bridge whose locks and Openers
// come into Home), the account lines and the remove page's entries.
// Adding, from the command line or the web form, is one step (linkNuki):
// reach the bridge typed, or those Nuki's bridge finder names on the home
// network, get its token (typed, or given out after a press of its button),
// read its devices and merge it into the "nuki" list of accounts.json by its
// bridge ID. A running bridge does not pick up what was added.
//
// The finder's host is a setting, BRIVANTA_NUKI_FINDER (host or host:port,
// reached over HTTPS), with BRIVANTA_NUKI_FINDER_ROOTS naming a PEM file of
// the roots it is checked against instead of the system's; unset, an add
// without an address says so.
//
//   driver::registerDriver(drivers::nuki::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card (the button message,
// "couldn't reach a Nuki Bridge at <ip>: ...", ...) and accounts.json's.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/nuki/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::nuki {

inline constexpr const char* kName = "nuki";

// What an add says when the bridge keeps its token to itself.
extern const char* const kPressButton;

// How adding reaches the bridges and the finder; empty members take the
// program's own.
struct nukiNet {
  std::function<platform::Result<std::vector<Found>>(const platform::Context&)> Find = nullptr;
  const platform::http::Client* HTTP = nullptr;  // the bridges' HTTP client
};

// Whether the text is a private or link-local IP address (an IPv4-mapped
// IPv6 one read as IPv4): 10/8, 172.16/12, 192.168/16, fc00::/7,
// 169.254/16, fe80::/10.
[[nodiscard]] bool nukiLocal(std::string_view ip);

// The bridges the finder of the environment's settings knows, within 5 s.
[[nodiscard]] platform::Result<std::vector<Found>> findNuki(const platform::Context& ctx);

[[nodiscard]] platform::Result<std::vector<Config>> linkNuki(const platform::Context& ctx, const std::string& bridgeDir,
                                                             const std::string& ip, std::int64_t port,
                                                             const std::string& token, const nukiNet& net = {});

[[nodiscard]] std::vector<std::string> foundLocks(const std::vector<Config>& made);

[[nodiscard]] platform::Result<void> runNuki(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const nukiNet& net = {});
[[nodiscard]] ui::Integration nukiIntegration(const std::string& bridgeDir, const nukiNet& net = {});
[[nodiscard]] driver::driverRun startNuki(driver::driverEnv& env);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::nuki
