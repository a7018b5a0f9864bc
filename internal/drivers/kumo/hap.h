#pragma once
// A Mitsubishi indoor unit in Home: one accessory with the climate makers'
// HeaterCooler (on and off, heat, cool and auto, the room temperature, both
// set points, the fan speed and a fault flag). It reads the unit's local
// API every 30 s and right after each change made in Home went through;
// three failed reads in a row mark it not responding, and writes then fail
// at once.
//
//   auto dev = kumo::NewDevice(local, ids, logf, &clock);
//   dev->Report = ...;                          // the health unit's
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c, {}); });
//
// Thread-safety: Update runs on the device's task, writes on the accessory
// server's; the device's lock guards the remembered target and the count of
// failed reads, not the requests, which may overlap.
// Lifetime: the accessory's write handlers hold the device weakly; a write
// after the device is gone fails. The clock and the Local's HTTP client
// must outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; writes fail as HAP
// status -70402.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/climate/heatercooler.h"
#include "internal/driver/poll.h"
#include "internal/drivers/kumo/local.h"
#include "pellow/hap/accessory.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::kumo {

// The unit's fan speeds, slowest first; position p shows as (p + 1) × 20 %.
inline constexpr const char* kFanSpeeds[] = {"superQuiet", "quiet", "low", "powerful", "superPowerful"};

// The fan speed a written RotationSpeed asks for; none below 10 %.
[[nodiscard]] std::optional<std::string> fanSpeedOf(double percent);
// The RotationSpeed of a fan speed name; 0 for one not known.
[[nodiscard]] double speedOfName(std::string_view name);

class HomeDevice;

// The device of a saved unit with its accessory ("kumo:" + serial). clock
// null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Local local, bridge::IDs& ids,
                                                                      platform::LogFunc logf,
                                                                      platform::Clock* clock = nullptr);

class HomeDevice {
 public:
  // Only NewDevice makes devices.
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Local, bridge::IDs&, platform::LogFunc,
                                                                   platform::Clock*);
  };
  HomeDevice(Key, Local local, platform::LogFunc logf, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  driver::reportFunc Report;

  // Reads the unit at once, then every interval (0 or less: 30 s) and after
  // each write that went through, until ctx ends.
  void Run(const platform::Context& ctx, std::chrono::seconds interval);
  // Run every 30 s, for the health registry's unit.
  void Run(const platform::Context& ctx) { Run(ctx, std::chrono::seconds(0)); }
  // One read of the unit.
  void Update(const platform::Context& ctx);
  // Sends changes to the unit (its own 10 s); asks for a fresh read when
  // they went through.
  [[nodiscard]] platform::Result<void> set(const platform::json::OrderedJson& changes);
  // The target a write of Active or TargetHeaterCoolerState sends from.
  [[nodiscard]] climate::Target remembered();
  void remember(climate::Target t);

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Local, bridge::IDs&, platform::LogFunc,
                                                                 platform::Clock*);
  void showLocked(const Status& s);

  // Fixed after construction.
  const Local local_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  climate::HeaterCooler hc_;
  // Holds one poke: several writes between two reads cause one read.
  platform::Chan<bool> poke_{1};

  std::mutex mu_;
  // Guarded by mu_.
  climate::Target target_ = climate::kAuto;
  int missed_ = 0;  // failed reads in a row
};

}  // namespace brivanta::drivers::kumo
