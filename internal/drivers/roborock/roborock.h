#pragma once
// Roborock's row of the driver table, and what it points to: the subcommand
// ("brivanta-server roborock add|list|remove"), the add card, the start on
// the bridge (each saved vacuum a switch with its battery and filter under
// the health registry), the account lines and the remove page's entries.
// Linking asks the vacuum for "miIO.info" with the token the user copied
// from the maker's app, and saves it by its miIO device ID. A running
// bridge does not pick up what was added.
//
//   driver::registerDriver(drivers::roborock::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: the sentences of the command and the card ("type the vacuum's IP
// address, such as 192.168.1.40", "the vacuum didn't accept that token:
// copy it again from the app", ...) and accounts.json's.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/roborock/miio.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::roborock {

inline constexpr const char* kName = "roborock";

// One saved vacuum, an element of the "roborock" list.
struct roborockVacuum {
  std::string IP;         // "ip": without a port
  std::string Token;      // "token": 32 lower-case hexadecimal digits; a secret
  std::uint64_t ID = 0;   // "id": the miIO device ID, the entry's identity
  std::string Name;       // "name", left out when empty
  std::string Model;      // "model", left out when empty
  std::string Firmware;   // "firmware", left out when empty

  // Name, else Model, else "Roborock <id>".
  [[nodiscard]] std::string label() const;

  [[nodiscard]] static platform::Result<roborockVacuum> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const roborockVacuum&, const roborockVacuum&) = default;
};

// How linking reaches the vacuum: its dialer; empty: UDP.
struct roborockNet {
  DialFunc Dial;
};

// Links the vacuum at ip with token (and name) and saves it.
[[nodiscard]] platform::Result<roborockVacuum> addRoborock(const platform::Context& ctx, const std::string& bridgeDir,
                                                           const std::string& ip, const std::string& token,
                                                           const std::string& name, const roborockNet& net = {});

[[nodiscard]] platform::Result<void> runRoborock(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                                 const roborockNet& net = {});
[[nodiscard]] ui::Integration roborockIntegration(const std::string& bridgeDir, const roborockNet& net = {});
// Starts every saved vacuum; gives their accessories in the saved order.
[[nodiscard]] driver::driverRun startRoborock(driver::driverEnv& env, const roborockNet& net = {});

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::roborock
