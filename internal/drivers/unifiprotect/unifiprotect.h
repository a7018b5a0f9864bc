#pragma once
// UniFi Protect's row of the driver table, and what it points to: the
// subcommand ("brivanta-server unifiprotect add|list"), the add card, the
// start on the bridge (each saved console one unit under the health
// registry, its cameras its accessories), the account lines, the remove
// page's entries and discovery's marks. A console is added by its address
// and a local user: one read of its bootstrap lists the cameras, and the
// fingerprint of its certificate is saved to be checked from then on.
//
//   driver::registerDriver(drivers::unifiprotect::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of an add for a person ("the console's address, a
// username and a password are needed", ...), the subcommand's usage texts,
// and accounts.json's.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/unifiprotect/hap.h"
#include "internal/ui/integration.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::drivers::unifiprotect {

inline constexpr const char* kName = "unifiprotect";

// One saved console, an element of the "unifiprotect" list.
struct protectAccount {
  std::string Address{};   // "address": host or IP with an optional port, no scheme or path
  std::string Username{};  // "username"
  std::string Password{};  // "password"
  std::string Pin{};       // "pin", left out when empty: the certificate's SHA-256
  std::string Console{};   // "console", left out when empty: the console's name
  std::vector<Device> Cameras{};  // "cameras", left out when empty

  [[nodiscard]] static platform::Result<protectAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const protectAccount&, const protectAccount&) = default;
};

// A typed address cleaned: no white space around it, no leading scheme (in
// any letter case), nothing from the first "/" on.
[[nodiscard]] std::string protectAddress(std::string_view typed);

// What an add gives: the entry (with the cameras carried over from the
// entries it replaced), one line per camera the console listed, and the
// error; the entry and lines come back even when the save failed.
struct linked {
  protectAccount Entry{};
  std::vector<std::string> Lines{};
  std::optional<platform::Error> Err{};
};
[[nodiscard]] linked linkProtect(const platform::Context& ctx, const std::string& bridgeDir,
                                 const std::string& address, const std::string& username,
                                 const std::string& password);

// The subcommand: the words after "unifiprotect".
[[nodiscard]] platform::Result<void> runProtect(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);
[[nodiscard]] ui::Integration protectIntegration(const std::string& bridgeDir);

// The saved consoles that get a console (each camera on the last console
// that lists it; a console left without cameras is dropped), and their
// Consoles in the same order.
struct consoles {
  std::vector<protectAccount> Entries;
  std::vector<std::shared_ptr<Console>> Consoles;
};
[[nodiscard]] platform::Result<consoles> protectConsoles(bridge::IDs& ids, platform::LogFunc logf,
                                                         const accounts::Accounts& a,
                                                         platform::Clock* clock = nullptr);
[[nodiscard]] driver::driverRun startProtect(driver::driverEnv& env);

[[nodiscard]] std::vector<ui::Account> protectAccounts(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> protectSaved(const accounts::Accounts& a);
void protectLinked(const accounts::Accounts& a, discover::Ours& o);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::unifiprotect
