#pragma once
// The device pages' provider: one record of functions that the web pages call
// with a device key, each sending the call to the maker the key's prefix
// names ("ring:", "virtual:", "hue:", or a driver-table row's name). It also
// holds the pages of the devices the program makes or keeps itself: the
// saved Ring devices (with the three settings a Ring camera keeps: motion
// detection, light, siren), the virtual switches and outlets, and the Hue
// light fades.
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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/brivanta-server/drivers.h"
#include "internal/accounts/accounts.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta {

// A Ring camera as its account's device list gives it: the raw JSON text of
// its "led_status" and "siren_status" (empty when absent).
struct ringCameraRecord {
  std::string LedStatus;
  std::string SirenStatus;

  // The siren sounds: "siren_status" holds a "seconds" count above zero.
  [[nodiscard]] bool SirenOn() const;
};

// What the device pages ask of one Ring account's connection.
class ringClient {
 public:
  virtual ~ringClient() = default;
  // The camera or doorbell of that ID; "ring doesn't list camera <id>".
  [[nodiscard]] virtual platform::Result<ringCameraRecord> Camera(const platform::Context& ctx, std::int64_t id) = 0;
  [[nodiscard]] virtual platform::Result<bool> MotionDetection(const platform::Context& ctx, std::int64_t id) = 0;
  [[nodiscard]] virtual platform::Result<void> SetMotionDetection(const platform::Context& ctx, std::int64_t id,
                                                                  bool on) = 0;
  [[nodiscard]] virtual platform::Result<void> SetLight(const platform::Context& ctx, std::int64_t id, bool on) = 0;
  [[nodiscard]] virtual platform::Result<void> SetSiren(const platform::Context& ctx, std::int64_t id, bool on) = 0;
};

// (bridge directory, account e-mail) → that account's client.
using ringClients =
    std::function<platform::Result<std::shared_ptr<ringClient>>(const std::string& dir, const std::string& email)>;

// The provider over dir (the bridge directory). drivers: the driver table
// whose rows' device functions get their own keys. clients: the Ring
// connection; none answers every Ring camera call with "ring: this helper
// has no Ring connection".
[[nodiscard]] ui::DeviceSettings deviceSettings(std::string dir, const driverTables& drivers = programDrivers(),
                                                ringClients clients = {});

// The page of the saved Ring item with that key, and whether there is one.
[[nodiscard]] std::pair<ui::DevicePage, bool> ringPage(const std::string& key, const accounts::Accounts& a);
// Stores a Ring item's "show" and "save_battery" choices.
[[nodiscard]] platform::Result<void> ringSave(const std::string& dir, const std::string& key, const ui::Object& values);
// The camera settings of a Ring camera, and their write: changed values
// only, then read back (settings read, problem lines).
[[nodiscard]] platform::Result<std::vector<ui::CameraSetting>> ringCameraRead(const platform::Context& ctx,
                                                                             ringClient& c, std::int64_t id);
[[nodiscard]] platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>> ringCameraWrite(
    const platform::Context& ctx, ringClient& c, std::int64_t id, const std::map<std::string, std::string>& values);

// The virtual device's page, and its save.
[[nodiscard]] std::pair<ui::DevicePage, bool> virtualPage(const std::string& key, const accounts::Accounts& a);
[[nodiscard]] platform::Result<void> virtualSave(const std::string& dir, const std::string& key,
                                                 const ui::Object& values);

// The light fades of dir's hue.json, a fade's page and its save.
[[nodiscard]] std::vector<ui::DeviceRef> hueFadeRefs(const std::string& dir);
[[nodiscard]] std::pair<ui::DevicePage, bool> hueFadePage(const std::string& dir, const std::string& key);
[[nodiscard]] platform::Result<void> hueFadeSave(const std::string& dir, const std::string& key,
                                                 const ui::Object& values);

}  // namespace brivanta
