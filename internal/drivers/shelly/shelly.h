#pragma once
// Shelly's row of the driver table, and what it points to: the subcommand
// ("brivanta-server shelly add|list"), the add card, the start on the bridge
// (each saved device one accessory under the health registry), the account
// lines and the remove page's entries. A device is always added by its IP
// address: the probe asks it who it is and what it has, and what answered is
// merged into the "shelly" list of accounts.json by MAC address. A running
// bridge does not pick up what was added; both paths say to restart.
//
//   driver::registerDriver(drivers::shelly::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the command's usage error, the probe's sentences ("this Shelly has
// a password: type the one set in the Shelly app", ...), the client's
// (client.h) unchanged, and accounts.json's.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::shelly {

inline constexpr const char* kName = "shelly";

// One saved device, an element of the "shelly" list; its identity is MAC.
struct shellyDevice {
  std::string Name{};      // "name", left out when empty
  std::string IP{};        // "ip": as entered, a ":port" kept
  std::string MAC{};       // "mac"
  std::int64_t Gen = 0;  // "gen"
  std::string Model{};     // "model", left out when empty
  std::string Firmware{};  // "firmware", left out when empty
  std::string User{};      // "user", left out when empty: a first-generation device's user
  std::string Password{};  // "password", left out when empty
  std::string Mode{};      // "mode", left out when empty: "switch" or "outlet"
  std::vector<std::string> Parts{};  // "parts": the part IDs, in status order

  [[nodiscard]] static platform::Result<shellyDevice> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const shellyDevice&, const shellyDevice&) = default;
};

// Name, else Model, else "Shelly".
[[nodiscard]] std::string displayName(const shellyDevice& d);

// The completed entry of the device e names; saves nothing. http null: the
// client's own.
[[nodiscard]] platform::Result<shellyDevice> probeShelly(const platform::Context& ctx, shellyDevice e,
                                                         const platform::http::Client* http = nullptr);
// probeShelly under 10 s, then the entry saved in place of the one with its
// MAC, or at the end. An entry of unknown generation takes the generation
// of the device saved at its address, if any.
[[nodiscard]] platform::Result<shellyDevice> addShelly(const platform::Context& ctx, const std::string& bridgeDir,
                                                       shellyDevice e, const platform::http::Client* http = nullptr);

// The subcommand: the words after "shelly".
[[nodiscard]] platform::Result<void> runShelly(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                               const platform::http::Client* http = nullptr);
[[nodiscard]] ui::Integration shellyIntegration(const std::string& bridgeDir,
                                                const platform::http::Client* http = nullptr);
[[nodiscard]] driver::driverRun startShelly(driver::driverEnv& env);
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::shelly
