#pragma once
// What the program tells the web pages through their configuration: the
// editable JSON files of the bridge folder (each with its check and form),
// one line per saved account or device, and the running HomeKit bridge's
// status with its accessories, child bridges, cameras and drivers.
//
//   cfg.Files = configFiles();
//   cfg.Accounts = [dir] { return accountList(dir); };
//   auto st = bridgeStatus(run.get());   // none without a bridge
//
// Thread-safety: every function may be called from any task. configFiles'
// checks and accountList read the tables of the drivers, which are fixed
// once the program runs; accountList reads accounts.json on each call and
// never writes it; bridgeStatus reads the pairing stores and characteristic
// values through their own locks and holds none of its own.
// Errors: a file's check gives its parser's error (irrigation.json's
// "irrigation.json: <cause>"); accountList shows an unreadable accounts.json
// as one line of kind "Error".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/driver/driver.h"
#include "internal/ui/files.h"
#include "internal/ui/integration.h"
#include "internal/ui/status.h"
#include "pellow/hap/db.h"
#include "platform/error.h"

namespace brivanta {

struct bridgeRun;

// The built-in makers' editable files in the catalogue's order, then
// bridges.json, matter.json and irrigation.json, then
// the table's rows' files. The lists of bridgeable drivers in the help texts
// are the table's known names, read when this is called.
[[nodiscard]] std::vector<std::shared_ptr<const ui::ConfigFile>> configFiles(
    const driver::driverTables& t = driver::programDrivers(), const std::vector<driver::builtinMaker>& builtins = programBuiltins());

// The check of irrigation.json: strict decoding, the policy's bounds and a
// time zone that loads.
[[nodiscard]] platform::Result<void> checkIrrigation(std::string_view bytes);

// The built-in makers' account lines by their AccountPlace (each saved
// controller, account and camera), then the driver table's own lines, in table order.
[[nodiscard]] std::vector<ui::Account> accountList(const std::string& bridgeDir,
                                                   const driver::driverTables& t = driver::programDrivers(),
                                                   const std::vector<driver::builtinMaker>& builtins = programBuiltins());

// What a Device holds: everything, or the name alone (Key, Maker and Model
// left empty) for a page that shows names and counts.
enum class deviceDetail { kFull, kNames };

// The running bridge's status; none when run is null.
[[nodiscard]] std::optional<ui::BridgeStatus> bridgeStatus(const bridgeRun* run,
                                                          deviceDetail detail = deviceDetail::kFull);

// One Device per accessory that has an information service, in order; a
// missing name, maker or model characteristic gives empty text.
[[nodiscard]] std::vector<ui::Device> deviceList(bridge::Bridge& b, const pellow::hap::AccessoryList& accs,
                                                 deviceDetail detail = deviceDetail::kFull);

}  // namespace brivanta
