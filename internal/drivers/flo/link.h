#pragma once
// The Moen Flo glue: the saved accounts' changes (under the accounts lock),
// each account's client with its session saved back, linking an account
// (sign in, list its devices, save them), the flo command ("brivanta-server
// flo add|list"), the card's sign-in step, the start of the saved devices
// on the bridge, and the devices' pages.
//
// Thread-safety: every function may run on any task; every change of
// accounts.json goes through the accounts lock.
// Errors: the sentences of the command, the card and the pages ("Moen Flo
// refused the email or password", "pick what the Home app may do to the
// valve", "no Moen Flo account <email> in accounts.json", ...) and
// accounts.json's.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/driver/builtin.h"
#include "internal/driver/driver.h"
#include "internal/drivers/flo/account.h"
#include "internal/drivers/flo/client.h"
#include "internal/drivers/flo/device.h"
#include "internal/ui/integration.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::drivers::flo {

// How the glue reaches the cloud.
struct floNet {
  Settings Cloud;
  std::shared_ptr<const platform::http::Client> HTTP;  // empty: newHTTP with 30 s
  platform::Clock* Clock = nullptr;                    // empty: the system's
};
// The settings of the environment, read when called.
[[nodiscard]] floNet netFromEnvironment();

// The three valve choices, in the order the card and the page offer them.
[[nodiscard]] const std::vector<ui::Option>& valveChoices();
// An account's valve mode: its Valve, or "close-only" when that is empty.
[[nodiscard]] std::string valveMode(const FloAccount& a);
// An account's saved devices that read.
[[nodiscard]] std::vector<Device> devicesOf(const FloAccount& a);

// Under the accounts lock: change applied to the first account whose email
// matches (in any letter case), then saved; "no Moen Flo account <email> in
// accounts.json" when none does.
[[nodiscard]] platform::Result<void> updateFlo(const std::string& bridgeDir, const std::string& email,
                                               const std::function<void(FloAccount&)>& change);

// The account's client, its saved session installed; each new session is
// written back to the account (by its email now) when bridgeDir is not
// empty, a failure logged as "flo: <error>" when logf is set.
[[nodiscard]] std::shared_ptr<Client> floClient(const std::string& bridgeDir, const platform::LogFunc& logf,
                                                const FloAccount& a, const floNet& net);

struct linked {
  std::vector<std::string> Lines;  // one per device read or skipped
  FloAccount Account;
  std::optional<platform::Error> Err;
};
// Signs in, reads the account's devices and saves the account in place of
// every saved one with the same email (or adds it). An empty mode keeps the
// one saved for the email.
[[nodiscard]] linked linkFlo(const platform::Context& ctx, const std::string& bridgeDir, const std::string& email,
                             const std::string& password, const std::string& mode, const floNet& net);

// The command: the words after "flo".
[[nodiscard]] platform::Result<void> runFlo(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                                            const floNet& net);
// The card's one step, bound to the bridge folder.
[[nodiscard]] driver::addStep floSubmit(const std::string& bridgeDir, const floNet& net);
// Every saved device on the bridge, one health unit each.
[[nodiscard]] driver::driverRun startFlo(driver::driverEnv& env, const floNet& net);

// The device pages: keys "flo:" + the device ID.
[[nodiscard]] std::vector<ui::DeviceRef> floRefs(const accounts::Accounts& a);
[[nodiscard]] std::pair<ui::DevicePage, bool> floPage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] platform::Result<void> floSave(const std::string& bridgeDir, const std::string& key,
                                             const ui::Object& values);

}  // namespace brivanta::drivers::flo
