#pragma once
// Meross's row of the driver table, and what it points to: the subcommand
// ("brivanta-server meross add|list|remove"), the add card, the start on the
// bridge (each saved plug one accessory under the health registry), the
// account lines and the remove page's entries. A plug is added by its IP
// address with the Meross account's e-mail and password: one cloud sign-in
// gives the account key and the device list, the plug itself says who it is
// with that key, and the plug is saved with its key in the "meross" list of
// accounts.json. The password is not kept.
//
//   driver::registerDriver(drivers::meross::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of an add for a person ("Meross didn't accept that
// email and password", ...), the cloud's and plug's others unchanged, the
// subcommand's usage texts, and accounts.json's.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/meross/cloud.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::meross {

inline constexpr const char* kName = "meross";

// One saved plug, an element of the "meross" list; its identity is ID.
struct merossPlug {
  std::string ID{};    // "id": the device ID from the cloud's list
  std::string IP{};    // "ip": no port
  std::string Key{};   // "key": the account key that signs local messages
  std::string Name{};  // "name", left out when empty
  std::string Type{};  // "type", left out when empty
  std::vector<std::string> Channels{};  // "channels", left out when empty: a strip's, channel 0 first

  [[nodiscard]] static platform::Result<merossPlug> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const merossPlug&, const merossPlug&) = default;
};

// Name, else Type, else "Meross " + ID.
[[nodiscard]] std::string label(const merossPlug& p);

// How adding and the plugs reach the network; empty members take the
// program's own.
struct merossNet {
  // The cloud's settings; none: SettingsFromEnvironment().
  std::optional<CloudSettings> Cloud{};
  // The cloud's HTTP client; null: the cloud client's own (30 s).
  const platform::http::Client* CloudHTTP = nullptr;
  // The plugs' HTTP client; null: the local client's own (10 s).
  const platform::http::Client* PlugHTTP = nullptr;
};

// Signs in, asks the plug at ip who it is, and saves it; gives the entry as
// saved. Everything after the address check runs within 60 s of ctx.
[[nodiscard]] platform::Result<merossPlug> addMeross(const platform::Context& ctx, const std::string& bridgeDir,
                                                     const std::string& email, const std::string& password,
                                                     const std::string& ip, const std::string& name,
                                                     const merossNet& net = {});

// The subcommand: the words after "meross".
[[nodiscard]] platform::Result<void> runMeross(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const merossNet& net = {});
[[nodiscard]] ui::Integration merossIntegration(const std::string& bridgeDir, const merossNet& net = {});
[[nodiscard]] driver::driverRun startMeross(driver::driverEnv& env, const merossNet& net = {});
[[nodiscard]] std::vector<ui::Account> merossAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> merossSaved(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::meross
