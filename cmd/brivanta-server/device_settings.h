#pragma once
// The device pages' provider: one record of functions that the web pages call
// with a device key, each sending the call to the maker the key's prefix
// names: a driver-table row, or one of the makers the program builds in,
// whose pages live in their packages and are listed in one table here: the
// saved Ring devices (with the three settings a Ring camera keeps: motion
// detection, light, siren), the virtual switches and outlets, and the Hue
// light fades. Camera calls that no row claims go to Ring's.
//
//   cfg.Devices = std::make_shared<ui::DeviceSettings>(deviceSettings(bridgeDir));
//
// Every function reads accounts.json (and hue.json for fades) from the bridge
// directory afresh. Saves take effect at the next start; only the camera
// settings reach a device at once.
//
// Thread-safety: the record's functions may be called from any task at the
// same time; changes to accounts.json go through the accounts lock, and
// changes to hue.json through hueUpdate's lock (shared with the Hue card),
// each replacing the file whole through a temporary file.
// Errors: the texts the device pages show after "Not saved: ": "no device
// <key>", "no Ring device <key> in accounts.json", "no virtual device <key> in
// accounts.json", "choose a delay from 0 to 86400 seconds", "give it a name of
// up to 64 letters", "no light fade <key> in hue.json", "hue.json isn't
// readable; fix it under Settings, Light fades", hue.json's own check
// ("hue.json: <cause>"); for the camera settings "no Ring camera <key>", "no
// camera settings for <key>" and the Ring client's errors.
#include <string>

#include "internal/driver/driver.h"
#include "internal/accounts/accounts.h"
#include "internal/drivers/ring/pages.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta {

// The provider over dir (the bridge directory). drivers: the driver table
// whose rows' device functions get their own keys. clients: the Ring
// connection; none answers every Ring camera call with "ring: this helper
// has no Ring connection".
[[nodiscard]] ui::DeviceSettings deviceSettings(std::string dir, const driver::driverTables& drivers = driver::programDrivers(),
                                                drivers::ring::ringClients clients = {});

}  // namespace brivanta
