#pragma once
// The VeSync glue: signing an account in and saving its humidifiers (the
// vesync command and the add card share it), the start on the bridge (each
// shown humidifier an accessory under the health registry), and the device
// pages with their "Show in Home" switch.
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: "VeSync refused the email or password", "couldn't sign in to
// VeSync: ...", "couldn't list the VeSync account's devices: ...", "no
// VeSync account <email> in accounts.json", "no Levoit humidifier <key> in
// accounts.json", the command's, and accounts.json's.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/drivers/vesync/account.h"
#include "internal/drivers/vesync/client.h"
#include "internal/drivers/vesync/humidifier.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::vesync {

// The account's client: its saved session, its sign-ins saved back to the
// entry when bridgeDir is set, and an HTTP client of its own that gives each
// request 30 s (within the client's own limit for each request).
[[nodiscard]] std::shared_ptr<Client> accountClient(const VeSyncAccount& a, const std::string& bridgeDir,
                                                    const platform::LogFunc& logf, platform::Clock* clock = nullptr);
[[nodiscard]] platform::Result<void> updateVesync(const std::string& bridgeDir, const std::string& email,
                                                  const std::function<void(VeSyncAccount&)>& change);

struct linked {
  std::vector<std::string> Lines;
  VeSyncAccount Account;
};
// Signs in, lists the account's devices and saves the humidifiers; a re-add
// keeps the account's terminal ID and its hidden list.
[[nodiscard]] platform::Result<linked> linkVesync(const platform::Context& ctx, const std::string& bridgeDir,
                                                  const std::string& email, const std::string& password,
                                                  const std::string& country, const std::string& timeZone,
                                                  std::vector<std::string>* lines = nullptr);

[[nodiscard]] platform::Result<void> runVesync(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);
[[nodiscard]] ui::Integration vesyncIntegration(const std::string& bridgeDir);
[[nodiscard]] driver::driverRun startVesync(driver::driverEnv& env);

struct found {
  VeSyncAccount Account;
  vesync::Device Device;
  vesync::Model Model;
};
[[nodiscard]] std::optional<found> vesyncFind(const accounts::Accounts& a, const std::string& key);
[[nodiscard]] std::vector<ui::DeviceRef> vesyncRefs(const accounts::Accounts& a);
[[nodiscard]] std::pair<ui::DevicePage, bool> vesyncPage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] platform::Result<void> vesyncSave(const std::string& bridgeDir, const std::string& key,
                                                const ui::Object& values);

// The saved devices of an entry (those that decode).
[[nodiscard]] std::vector<Device> savedDevices(const VeSyncAccount& a);

}  // namespace brivanta::drivers::vesync
