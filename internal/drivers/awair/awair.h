#pragma once
// Awair's row of the driver table, and what it points to: the subcommand
// ("brivanta-server awair add|list"), the add card, the start on the bridge
// (each saved monitor its sensors under the health registry), the account
// lines and the remove page's entries. Monitors are never discovered: the
// user types the address the Awair app shows on its Local API screen, and
// adding asks the monitor for its settings before anything is saved.
//
//   driver::registerDriver(drivers::awair::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card, and accounts.json's.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/awair/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::awair {

inline constexpr const char* kName = "awair";
// The CO2 levels a monitor may be saved with, and the one a new monitor gets.
inline constexpr std::int64_t kCO2Lowest = 400, kCO2Highest = 5000, kCO2Default = 1000;

// How adding reaches the network; empty: the program's own.
struct awairNet {
  const platform::http::Client* HTTP = nullptr;
};

// Asks the monitor at ip for its settings and saves it (named name, when
// not empty). A co2 level of 0 keeps a saved monitor's level (a new one
// gets 1000); another is held within 400 to 5000. Gives the entry saved.
[[nodiscard]] platform::Result<Config> linkAwair(const platform::Context& ctx, const std::string& bridgeDir,
                                                 const std::string& name, const std::string& ip, std::int64_t co2,
                                                 const awairNet& net = {});

[[nodiscard]] platform::Result<void> runAwair(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                              const awairNet& net = {});
[[nodiscard]] ui::Integration awairIntegration(const std::string& bridgeDir, const awairNet& net = {});
[[nodiscard]] driver::driverRun startAwair(driver::driverEnv& env);
[[nodiscard]] std::vector<ui::Account> accountLines(const accounts::Accounts& a);
[[nodiscard]] std::vector<driver::savedEntry> savedEntries(const accounts::Accounts& a);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::awair
