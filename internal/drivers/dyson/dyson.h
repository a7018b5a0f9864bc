#pragma once
// Dyson's row of the driver table, and what it points to: the subcommand
// ("brivanta-server dyson add|list"), the add card, the start on the bridge
// (each saved fan a purifier under the health registry), the account lines
// and the remove page's entries. Adding, from the command line or the web
// form, only checks and saves what was typed (the Wi-Fi name and password
// on the fan's sticker and its address): the fan is first reached when the
// bridge starts. The Wi-Fi password is read at a prompt, never from the
// command line, and only its hash is saved.
//
//   driver::registerDriver(drivers::dyson::Row());   // the catalogue's line
//
// Thread-safety: every function may run on any task; changes of
// accounts.json go through the accounts lock.
// Errors: "dyson add or dyson list", "unexpected arguments: [<words>]", "no
// password given", "dyson <word>: want add or list", dysonFromSticker's, and
// accounts.json's.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/driver/driver.h"
#include "internal/drivers/dyson/hap.h"
#include "internal/drivers/dyson/sticker.h"
#include "internal/ui/integration.h"
#include "platform/error.h"

namespace brivanta::drivers::dyson {

// The driver's name: its subcommand, its list in accounts.json, its health
// units' kind.
inline constexpr const char* kName = "dyson";

// The change of the "dyson" list that saves fresh: in place of the saved
// fan with its ID, keeping that one's name when fresh has none, else at the
// end.
[[nodiscard]] std::function<platform::Result<std::vector<dysonAccount>>(std::vector<dysonAccount>)> saveDyson(
    dysonAccount fresh);

[[nodiscard]] platform::Result<void> runDyson(const std::vector<std::string>& args, std::FILE* in, std::FILE* out);
[[nodiscard]] ui::Integration dysonIntegration(const std::string& bridgeDir);

// The devices of list, in its order, each supervised under env's health
// registry with its accessory in run; dial empty: the default TCP dial.
[[nodiscard]] std::vector<std::shared_ptr<Device>> startDysonList(driver::driverEnv& env, driver::driverRun& run,
                                                                  const std::vector<dysonAccount>& list,
                                                                  Dialer dial = nullptr);
[[nodiscard]] driver::driverRun startDyson(driver::driverEnv& env);

[[nodiscard]] driver::driver Row();

}  // namespace brivanta::drivers::dyson
