#pragma once
// Google Nest's row of the driver table, and what it points to: the
// subcommand ("brivanta-server nest add|list|remove"), the add card, the
// start on the bridge (each saved thermostat a Thermostat under the health
// registry), the account lines and the remove page's entries. A project is
// added whole: its four values are tried by listing its devices, and only
// thermostats are saved. A running bridge does not pick up what was added.
//
//   driver::registerDriver(drivers::nest::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of addNest ("all four are needed: ...", "Google
// didn't accept the client ID, secret and refresh token; ..."), the
// command's, and accounts.json's.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/nest/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::nest {

inline constexpr const char* kName = "nest";

struct nestThermo {
  std::string ID;                  // "id"
  std::string Name;                // "name", left out when empty
  std::vector<std::string> Modes;  // "modes", left out when empty
  friend bool operator==(const nestThermo&, const nestThermo&) = default;
};

// One saved Device Access project, an element of the "nest" list.
struct nestAccount {
  std::string Project, ClientID, ClientSecret, RefreshToken;  // the last two are secrets
  std::vector<nestThermo> Devices;

  [[nodiscard]] static platform::Result<nestAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const nestAccount&, const nestAccount&) = default;
};

// Where adding and the start reach Google; the program's own unless a test
// points elsewhere.
struct nestNet {
  const platform::http::Client* HTTP = nullptr;
  std::optional<Endpoints> Where;
};

[[nodiscard]] platform::Result<nestAccount> addNest(const platform::Context& ctx, const std::string& bridgeDir,
                                                    const std::string& project, const std::string& clientID,
                                                    const std::string& clientSecret, const std::string& refreshToken,
                                                    const nestNet& net = {});
// The answers to prompts: without echo on a terminal, else one line each
// from in.
[[nodiscard]] platform::Result<std::vector<std::string>> readSecrets(std::FILE* in, std::FILE* out,
                                                                     const std::vector<std::string>& prompts);
[[nodiscard]] platform::Result<void> runNest(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                             const nestNet& net = {});
[[nodiscard]] ui::Integration nestIntegration(const std::string& bridgeDir, const nestNet& net = {});
[[nodiscard]] driver::driverRun startNest(driver::driverEnv& env, const nestNet& net = {});

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::nest
