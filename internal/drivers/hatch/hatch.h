#pragma once
// The Hatch sound machines' row of the driver table: the add card (signing
// in to a Hatch account and saving it with its sound machines in the
// "hatch" list of accounts.json), the account and removal lists, and the
// start on the bridge (each saved sound machine one accessory under the
// health registry, the devices of one account sharing its client). Hatch
// devices are reached through the maker's cloud alone, so there is no
// subcommand; a running bridge picks a new account up at its next start.
//
//   driver::registerDriver(drivers::hatch::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: "type the email and password of the Hatch app", "Hatch refused
// the email or password", "couldn't list the Hatch account's devices:
// <cause>", "the Hatch account has no Rest+ or Rest 2nd gen", accounts.json's.
// The password is in none of them, nor in any list or log line.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/hatch/client.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace brivanta::drivers::hatch {

inline constexpr const char* kName = "hatch";

struct hatchAccount {
  std::string Email;                // "email", as typed without surrounding blanks
  std::string Password;             // "password", exactly as typed
  std::vector<DeviceInfo> Devices;  // "devices", left out when empty

  [[nodiscard]] static platform::Result<hatchAccount> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The device's name, or "Hatch " and its product code.
[[nodiscard]] std::string hatchLabel(const DeviceInfo& d);
// "Hatch Rest+" or "Hatch Rest".
[[nodiscard]] std::string hatchKind(const DeviceInfo& d);
// "1 sound machine", "<n> sound machines".
[[nodiscard]] std::string hatchCount(long n);

// How the glue reaches the cloud; tests point it at a fake.
struct hatchNet {
  // Empty: NewClient with the settings' hosts and the 30 s client.
  std::function<std::shared_ptr<Client>(const std::string& email, const std::string& password)> NewClient;
};

[[nodiscard]] platform::Result<std::vector<DeviceInfo>> linkHatch(const platform::Context& ctx,
                                                                  const std::string& bridgeDir,
                                                                  const std::string& email,
                                                                  const std::string& password,
                                                                  const hatchNet& net = {});
[[nodiscard]] ui::Integration hatchIntegration(const std::string& bridgeDir, const hatchNet& net = {});
[[nodiscard]] driver::driverRun startHatch(driver::driverEnv& env, const hatchNet& net = {});

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::hatch
