#pragma once
// Govee's row of the driver table, and what it points to: the subcommand
// ("brivanta-server govee add|list"), the add card, the start on the bridge
// (each saved light a Lightbulb under the health registry) and the account
// lines and remove page's entries. All Govee lights of the process share one
// hub, the UDP socket on port 4002 that the lights answer to, opened by
// whoever needs it first and kept until the process ends. Adding is one
// scan (of the multicast group, or of the one address typed) whose answers
// are saved as they came, by device ID; a name given is kept only when
// exactly one light answered.
//
//   driver::registerDriver(drivers::govee::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; the hub is opened
// once under a lock of its own; changes of accounts.json go through the
// accounts lock.
// Errors: the sentences of the command and the card ("govee add or govee
// list", "no Govee light answered: ...", ...), "govee: can't listen on port
// 4002: <cause>", the hub's, and accounts.json's.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/govee/hub.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::govee {

// The driver's name: its subcommand, its list in accounts.json, its log prefix.
inline constexpr const char* kName = "govee";
// How long a scan of the add waits for answers, and the whole add's time.
inline constexpr std::chrono::seconds kScanWait{3};
inline constexpr std::chrono::seconds kAddTimeout{20};

// One saved light, an entry of the "govee" list in accounts.json.
struct goveeAccount {
  std::string ID;    // "id": the light's device ID
  std::string IP;    // "ip": its address, as the hub matches status answers
  std::string SKU;   // "sku", left out when empty: its model code
  std::string Name;  // "name", left out when empty: its name in Home

  // Its name, or "Govee" and the model code.
  [[nodiscard]] std::string label() const;
  [[nodiscard]] static platform::Result<goveeAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const goveeAccount&, const goveeAccount&) = default;
};

// The process's hub, opened on its first use by listening on port 4002 of
// every local IPv4 address; a failed opening is tried again at the next use.
[[nodiscard]] platform::Result<Hub*> sharedGoveeHub();

// How adding and starting reach the lights; null: the process's hub.
struct goveeNet {
  Hub* hub = nullptr;
};

// Scans for the lights (ip empty: the multicast group) and saves them.
[[nodiscard]] platform::Result<std::vector<goveeAccount>> linkGovee(const platform::Context& ctx,
                                                                    const std::string& bridgeDir, const std::string& ip,
                                                                    const std::string& name, const goveeNet& net = {});

// The subcommand: the words after "govee".
[[nodiscard]] platform::Result<void> runGovee(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                              const goveeNet& net = {});
// The add card, bound to the bridge folder.
[[nodiscard]] ui::Integration goveeIntegration(const std::string& bridgeDir, const goveeNet& net = {});
// Starts every saved light on hub (null: the process's hub, opened only when
// a light is saved); gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startGovee(driver::driverEnv& env, Hub* hub = nullptr);
// One account line and one saved entry per saved light; none when the list
// does not decode.
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

// The row.
[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::govee
