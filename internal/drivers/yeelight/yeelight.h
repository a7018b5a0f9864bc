#pragma once
// Yeelight's row of the driver table, and what it points to: the subcommand
// ("brivanta-server yeelight add|list"), the add card, the start on the
// bridge (each saved bulb a Lightbulb under the health registry), the account
// lines and the remove page's entries. Adding, from the command line or the
// web form, is one step (linkYeelight): the multicast search always runs,
// because only a bulb's search answer says what it is and what it supports;
// a typed address only picks one of the answers. What answered is merged into
// the "yeelight" list of accounts.json by ID, keeping each saved bulb's name
// unless a new one is given. A running bridge does not pick up what was
// added; both paths say to restart.
//
//   driver::registerDriver(drivers::yeelight::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("yeelight add or
// yeelight list", "No Yeelight answered at <ip>. Turn on LAN Control for it
// in the Yeelight app.", ...), the search's ("couldn't look for Yeelight
// lights: <cause>"), and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/yeelight/client.h"
#include "internal/drivers/yeelight/discover.h"
#include "internal/drivers/yeelight/hap.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::yeelight {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "yeelight";

// The search step; empty: findYeelight.
using searchStep = std::function<platform::Result<std::vector<Found>>(const platform::Context&)>;

// The name a bulb saved without one gets: "Yeelight", its model when it has
// one and the last four characters of its ID in capitals, joined by blanks.
[[nodiscard]] std::string yeelightDefaultName(const Config& c);

// Searches, keeps the bulb at ip (ip given, then named name) or every bulb
// that answered, and saves them; gives the entries saved, with the names
// they were saved under.
[[nodiscard]] platform::Result<std::vector<Config>> linkYeelight(const platform::Context& ctx,
                                                                 const std::string& bridgeDir, const std::string& name,
                                                                 const std::string& ip, const searchStep& find = {});

// The subcommand: the words after "yeelight".
[[nodiscard]] platform::Result<void> runYeelight(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                 const searchStep& find = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration yeelightIntegration(const std::string& bridgeDir, const searchStep& find = {});
// Starts every saved bulb; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startYeelight(driver::driverEnv& env, const Dialer& dial = {});
// One account line and one saved entry per saved bulb; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::yeelight
