#pragma once
// The device pages of the saved Ring devices (the items of each Ring account
// in accounts.json) and the settings a Ring camera keeps: motion detection,
// light and siren.
//
// Every function reads accounts.json from the bridge directory afresh. A
// page's save takes effect at the next start; the camera settings reach the
// camera at once, through the account's client.
//
// Thread-safety: any task, at the same time; changes to accounts.json go
// through the accounts lock and replace the file whole.
// Errors: "no Ring device <key> in accounts.json"; for the camera settings
// "no Ring camera <key>", "ring: this helper has no Ring connection" and the
// Ring client's errors.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/ui/form.h"
#include "internal/ui/integration.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::ring {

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

// The saved Ring items as the device list shows them.
[[nodiscard]] std::vector<ui::DeviceRef> ringRefs(const accounts::Accounts& a);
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

// The camera settings of the Ring camera of key in dir's accounts.json, read
// and written through the client clients gives for its account; no clients
// answers "ring: this helper has no Ring connection".
[[nodiscard]] platform::Result<std::vector<ui::CameraSetting>> ringCameraSettings(const platform::Context& ctx,
                                                                                const std::string& dir,
                                                                                const std::string& key,
                                                                                const ringClients& clients);
[[nodiscard]] platform::Result<std::pair<std::vector<ui::CameraSetting>, std::vector<std::string>>>
ringCameraSettingsWrite(const platform::Context& ctx, const std::string& dir, const std::string& key,
                        const ringClients& clients, const std::map<std::string, std::string>& values);

}  // namespace brivanta::drivers::ring
