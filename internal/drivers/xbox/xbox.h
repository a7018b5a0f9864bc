#pragma once
// Xbox's row of the driver table, and what it points to: the subcommand
// ("brivanta-server xbox add [-name NAME] ADDRESS LIVE-ID | list"), the add
// card, the start on the bridge (each saved console a television that asks
// the console when Home reads it, with an entry in the health registry but
// no task of its own), the account lines and the remove page's entries.
// Consoles are added by address and live ID; nothing finds them.
//
//   driver::registerDriver(drivers::xbox::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: LiveID's and Address's sentences, the usage line, the flag set's
// own and accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/ui/integration.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::xbox {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "xbox";

// One entry of the "xbox" list.
struct xboxConsole {
  std::string ID;       // "id": the live ID
  std::string Name;     // "name", left out when empty
  std::string Address;  // "address": host:port

  [[nodiscard]] static platform::Result<xboxConsole> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const xboxConsole&, const xboxConsole&) = default;
};

// Checks the live ID, then the address, and saves the console: in place of
// the entry with its live ID (whose name stays when none is given), or at
// the end. Gives the entry as saved.
[[nodiscard]] platform::Result<xboxConsole> addXbox(const std::string& bridgeDir, const std::string& address,
                                                    const std::string& liveID, const std::string& name);

// The subcommand: the words after "xbox"; the flag set's messages go to errs.
[[nodiscard]] platform::Result<void> runXbox(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             std::FILE* errs = stderr);
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration xboxIntegration(const std::string& bridgeDir);
// Every saved console; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startXbox(driver::driverEnv& env);
// One account line and one saved entry per saved console; none when the
// list does not decode.
[[nodiscard]] std::vector<ui::Account> xboxAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> xboxSaved(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::xbox
