#pragma once
// Kumo's row of the driver table, and what it points to: the subcommand
// ("brivanta-server kumo add|list"), the add card, the start on the bridge
// (each saved unit a HeaterCooler under the health registry), the account
// lines and the remove page's entries. Adding signs in to the Kumo Cloud
// once and keeps the units it can reach on the home network; the cloud
// password is used for that sign-in only and never saved.
//
//   driver::registerDriver(drivers::kumo::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card, the sign-in's, and
// accounts.json's.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/kumo/cloud.h"
#include "internal/drivers/kumo/local.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::kumo {

inline constexpr const char* kName = "kumo";

// One saved unit of the "kumo" list: the Unit's fields, then the Kumo Cloud
// email it was added with.
struct kumoUnit {
  std::string Serial;        // "serial"
  std::string Label;         // "label", left out when empty
  std::string Address;       // "address"
  std::string Password;      // "password"
  std::string CryptoSerial;  // "crypto_serial"
  std::string Account;       // "account", left out when empty

  [[nodiscard]] kumo::Unit unit() const { return {Serial, Label, Address, Password, CryptoSerial}; }
  [[nodiscard]] std::string display() const { return Label.empty() ? Serial : Label; }
  [[nodiscard]] static platform::Result<kumoUnit> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const kumoUnit&, const kumoUnit&) = default;
};

// How adding and the units are reached; empty members take the program's own.
struct kumoNet {
  const platform::http::Client* Cloud = nullptr;  // the sign-in's (30 s)
  const platform::http::Client* Local = nullptr;  // the units' (10 s)
  std::optional<kumo::Settings> Settings;         // none: SettingsFromEnvironment
};

// What a link found: the units kept, and a line for each unit the sign-in
// listed.
struct linked {
  std::vector<kumoUnit> Units;
  std::vector<std::string> Lines;
};

// Signs in with email (trimmed) and password and merges the units that can
// be reached on the home network into the saved list, by serial. On an error
// the lines found so far come with it (out).
[[nodiscard]] platform::Result<linked> linkKumo(const platform::Context& ctx, const std::string& bridgeDir,
                                                const std::string& email, const std::string& password,
                                                std::vector<std::string>* lines, const kumoNet& net = {});

[[nodiscard]] platform::Result<void> runKumo(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const kumoNet& net = {});
[[nodiscard]] ui::Integration kumoIntegration(const std::string& bridgeDir, const kumoNet& net = {});
[[nodiscard]] driver::driverRun startKumo(driver::driverEnv& env, const kumoNet& net = {});
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::kumo
