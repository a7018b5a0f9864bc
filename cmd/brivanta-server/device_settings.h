#pragma once
// The device pages' provider: one record of functions that the web pages call
// with a device key, each sending the call to the maker the key's prefix
// names: a driver-table row, or one of the makers the program builds in,
// whose pages live in their packages and hang on their catalogue entries
// (Pages, in the order of their DevicePlace). Camera calls that no row
// claims go to the first built-in maker with camera settings.
//
//   cfg.Devices = std::make_shared<ui::DeviceSettings>(deviceSettings(bridgeDir));
//
// Every function reads accounts.json (and a maker's own files) from the
// bridge directory afresh. Saves take effect at the next start; only the
// camera settings reach a device at once.
//
// Thread-safety: the record's functions may be called from any task at the
// same time; each maker's pages take the locks of the files they change,
// each replacing the file whole through a temporary file.
// Errors: the texts the device pages show after "Not saved: ": "no device
// <key>" for a key no maker claims or whose maker has no save, "no camera
// settings for <key>" for a camera call no maker takes, and otherwise the
// owning maker's own texts.
#include <string>
#include <vector>

#include "cmd/brivanta-server/catalogue.h"
#include "internal/accounts/accounts.h"
#include "internal/driver/driver.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta {

// The provider over dir (the bridge directory). drivers: the driver table
// whose rows' device functions get their own keys; builtins: the built-in
// makers, whose pages are copied in (so the list may go away).
[[nodiscard]] ui::DeviceSettings deviceSettings(std::string dir, const driver::driverTables& drivers = driver::programDrivers(),
                                                const std::vector<driver::builtinMaker>& builtins = programBuiltins());

}  // namespace brivanta
