#pragma once
// PowerView's row of the driver table, and what it points to: the
// subcommand ("brivanta-server powerview add|list"), the add card, the start
// on the bridge (each saved hub one supervised Hub whose shades come into
// Home), the account lines and the remove page's entries. Adding, from the
// command line or the web form, is one step (linkPowerview): load the hub
// typed, or every hub found over DNS-SD ("_powerview._tcp" for the
// generation 2 hub, "_powerview-g3._tcp" for the generation 3 gateway), and
// merge it into the "powerview" list of accounts.json by its serial number.
// A running bridge does not pick up what was added; both paths say to
// restart.
//
//   driver::registerDriver(drivers::powerview::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("No PowerView hub
// answered at that address. ...", ...) and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/powerview/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::powerview {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "powerview";

// How adding reaches the hubs; empty members take the program's own.
struct powerviewNet {
  std::function<platform::Result<std::vector<std::string>>(const platform::Context&)> Find = nullptr;
  const platform::http::Client* HTTP = nullptr;
};

// The label of a saved hub: its name (or serial), "PowerView " in front
// unless it starts with that already.
[[nodiscard]] std::string powerviewLabel(const Config& c);

// The first IPv4 address of each hub of either generation answering within 4 s.
[[nodiscard]] platform::Result<std::vector<std::string>> findPowerview(const platform::Context& ctx);

// Loads the hub at ip (trimmed; empty: every hub found), saves what answered
// and gives it.
[[nodiscard]] platform::Result<std::vector<Config>> linkPowerview(const platform::Context& ctx,
                                                                  const std::string& bridgeDir, const std::string& ip,
                                                                  const powerviewNet& net = {});

// The card's Found lines: one per shade of every hub.
[[nodiscard]] std::vector<std::string> foundShades(const std::vector<Config>& made);

[[nodiscard]] platform::Result<void> runPowerview(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                  const powerviewNet& net = {});
[[nodiscard]] ui::Integration powerviewIntegration(const std::string& bridgeDir, const powerviewNet& net = {});
[[nodiscard]] driver::driverRun startPowerview(driver::driverEnv& env);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::powerview
