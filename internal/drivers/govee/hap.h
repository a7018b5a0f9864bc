#pragma once
// A Govee light in Home: one bridged Lightbulb with on and off, brightness,
// hue and saturation. It does not poll by request and reply: Run asks the
// light for its status every 30 s through the shared hub, and the light's
// status answers are shown whenever the hub's read task hands them over.
// Whether the light is alive is judged by how long it has been silent.
// Home's writes go out at once as single datagrams; nothing waits for an
// answer, the light's next status shows the result.
//
//   auto dev = govee::NewDevice(hub, id, ip, sku, name, ids, logf);
//   (*dev)->Report = ...;
//   unit.Go(ctx, [d = *dev](auto c) { d->Run(c); });
//
// Thread-safety: Set runs on the hub's read task, Run on the device's own,
// the writes on the accessory server's; the lock guards only the time of
// the last status, the characteristics guard their own values.
// Lifetime: the hub and the clock must outlive the device; the write
// handlers and the hub's callback hold the device weakly.
// Errors: NewDevice gives the bridge's numbering errors; the writes give the
// hub's send errors; Run reports ErrNoAnswer after more than 75 s of
// silence.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/driver/poll.h"
#include "internal/drivers/govee/hub.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::govee {

// "govee: the light doesn't answer; check LAN control is on in the Govee app"
extern const platform::Error ErrNoAnswer;

// How often the light is asked for its status, and how long it may be
// silent before it counts as not answering.
inline constexpr std::chrono::seconds kStatusEvery{30};
inline constexpr std::chrono::seconds kSilenceLimit{75};

class Device;

// The device of a saved light, its accessory keyed "govee:" + id. Its name
// in Home is name, or "Govee " and the model (the SKU, "Light" when empty).
// logf may be empty; clock null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(Hub& hub, const std::string& id,
                                                                  const std::string& ip, const std::string& sku,
                                                                  const std::string& name, bridge::IDs& ids,
                                                                  platform::LogFunc logf,
                                                                  platform::Clock* clock = nullptr);

class Device : public std::enable_shared_from_this<Device> {
 public:
  // Only NewDevice makes devices.
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Device>> NewDevice(Hub&, const std::string&, const std::string&,
                                                               const std::string&, const std::string&, bridge::IDs&,
                                                               platform::LogFunc, platform::Clock*);
  };
  Device(Key, Hub& hub, std::string ip, platform::LogFunc logf, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // Where each check's result goes; set before Run.
  driver::reportFunc Report;

  // Watches the light's address, asks for its status at once and every
  // 30 s, and after each wait reports whether it was silent for more than
  // 75 s; removes the watch when ctx ends.
  void Run(const platform::Context& ctx);
  // Shows a status of the light.
  void Set(const Status& s);

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(Hub&, const std::string&, const std::string&,
                                                             const std::string&, const std::string&, bridge::IDs&,
                                                             platform::LogFunc, platform::Clock*);
  // Sends one message to the light; a failure is logged and returned.
  [[nodiscard]] platform::Result<void> send(const std::string& msg);

  // Fixed after construction.
  Hub& hub_;
  const std::string ip_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  std::shared_ptr<pellow::hap::Characteristic> on_, bright_, hue_, sat_;

  std::mutex mu_;
  std::optional<platform::Clock::Time> last_;  // guarded by mu_: when the last status came
};

}  // namespace brivanta::drivers::govee
