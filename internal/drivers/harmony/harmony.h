#pragma once
// The Harmony Hub's row of the driver table: the subcommand
// ("brivanta-server harmony add|list"), the add card, the start on the
// bridge (each saved hub one accessory with a switch per activity, under the
// health registry), the account lines and the remove page's entries. Adding
// asks the hub at the typed address for its identity, reads its activities
// and saves the hub under its remote ID in the "harmony" list of
// accounts.json; a running bridge picks it up at its next start.
//
//   driver::registerDriver(drivers::harmony::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: "harmony add or harmony list", "harmony <word>: want add or list",
// "type the hub's IP address", "<quoted> isn't an IP address", "no Harmony
// Hub answers at <host>: <cause>", the client's and accounts.json's.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/harmony/client.h"
#include "internal/drivers/harmony/hap.h"
#include "internal/health/registry.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::drivers::harmony {

inline constexpr const char* kName = "harmony";

struct harmonyAccount {
  std::string ID;                     // "id": the hub's remote ID
  std::string Host;                   // "host": as checkHarmonyHost gives it
  std::string Domain;                 // "domain", left out when empty
  std::string Name;                   // "name", left out when empty: "Harmony Hub" then
  std::vector<Activity> Activities;   // "activities", left out when empty; "-1" included

  [[nodiscard]] static platform::Result<harmonyAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const harmonyAccount&, const harmonyAccount&) = default;
};

// The name shown: Name, or "Harmony Hub".
[[nodiscard]] std::string label(const harmonyAccount& a);
// The switches the hub shows: its activities but "-1".
[[nodiscard]] int harmonySwitches(const harmonyAccount& a);

// How the glue reaches hubs; tests move the port and pass a client.
struct harmonyNet {
  std::function<Client(const std::string& host)> NewClient;  // empty: harmonyClient
};
// A client for host with the program's own transports and the origin setting.
[[nodiscard]] Client harmonyClient(const std::string& host);

// driver::checkHost with the hub's text for an empty address.
[[nodiscard]] platform::Result<std::string> checkHarmonyHost(const std::string& typed);
[[nodiscard]] platform::Result<harmonyAccount> linkHarmony(const platform::Context& ctx, const std::string& bridgeDir,
                                                           const std::string& host, const std::string& name,
                                                           const harmonyNet& net = {});
[[nodiscard]] platform::Result<void> runHarmony(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                const harmonyNet& net = {});
[[nodiscard]] ui::Integration harmonyIntegration(const std::string& bridgeDir, const harmonyNet& net = {});
[[nodiscard]] driver::driverRun startHarmony(driver::driverEnv& env, const harmonyNet& net = {});
[[nodiscard]] std::vector<std::shared_ptr<pellow::hap::Accessory>> startHarmonyList(
    driver::driverEnv& env, const std::vector<harmonyAccount>& hubs, const platform::LogFunc& logf,
    const harmonyNet& net = {});

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::harmony
