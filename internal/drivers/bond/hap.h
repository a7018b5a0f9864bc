#pragma once
// A device behind a Bond Bridge in Home: a ceiling fan as a fan (Active,
// speed and direction when it has them) with its light as a second service
// when it has one, a light as a Lightbulb, a shade as a Window Covering, a
// fireplace or a generic device as a Switch. Each service ends with a Status
// Fault that follows the last poll. Home's writes become one action each;
// the next poll (every 10 s, less often while it fails) brings the bridge's
// real state back.
//
//   auto dev = bond::NewDevice(client, ids, logf, cfg, cfg.Devices[0]);
//   if (dev) driver::supervise(env, run, "bond", "Bond " + name, dev, dev->Accessories);
//
// Bond counts shade positions the other way from Home: Bond 0 is Home's 100
// (open).
//
// Thread-safety: Run and Poll on the device's task, writes on the accessory
// server's; both only set characteristics (each guards its value) and call
// the shared client, which sends one action at a time.
// Lifetime: the write handlers hold the device weakly; a write after the
// device is gone fails. Clock, when set, must outlive Run.
// Errors: a write gives "bond: <name> can't <action>" or the client's
// error; Poll gives the client's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/bond/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::bond {

// level as a whole percentage of max: 0 when max < 1, else level × 100 / max
// rounded half away from zero, limited to 0 … 100.
[[nodiscard]] std::int64_t PercentFor(std::int64_t level, std::int64_t max);
// The bridge's firmware as Home shows it: one leading "v" dropped, then the
// first three numbers ("2.10.8"), two with ".0" added, else "1.0.0".
[[nodiscard]] std::string firmware(std::string_view text);
// The fan level for Home's speed percentage p (0 < p ≤ 100) with m speeds:
// ceil((p − 0.5) × m / 100), limited to 1 … m.
[[nodiscard]] std::int64_t speedLevel(double p, std::int64_t m);

class Device;

// The device of one saved device of a bridge, or null for a type Home is not
// shown (other than CF, FP, GX, LT, MS, MSD) or an ID that isn't Bond's.
// logf may be empty. Gives the bridge's numbering errors.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<const Client> c, bridge::IDs& ids,
                                                                  platform::LogFunc logf, const Config& cfg,
                                                                  const DeviceConfig& dev);

class Device {
 public:
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<const Client>, bridge::IDs&,
                                                               platform::LogFunc, const Config&,
                                                               const DeviceConfig&);
  };
  Device(Key, std::shared_ptr<const Client> c, platform::LogFunc logf, Config cfg, DeviceConfig dev);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;  // exactly one
  driver::reportFunc Report;  // each poll's outcome; set before Run
  platform::Clock* Clock = nullptr;  // the poll loop's waits; null: the system's

  // Reads the state once and shows it.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, then 10 s after a good poll and 20, 40, 60, 60 … s after
  // failed ones, until ctx ends.
  void Run(const platform::Context& ctx);

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<const Client>, bridge::IDs&,
                                                             platform::LogFunc, const Config&, const DeviceConfig&);
  [[nodiscard]] platform::Result<void> act(const std::string& action, std::optional<std::int64_t> arg = std::nullopt);
  [[nodiscard]] platform::Result<void> write(const std::string& which, const pellow::hap::Value& v);
  [[nodiscard]] std::int64_t speeds() const;
  [[nodiscard]] std::string who() const;

  const std::shared_ptr<const Client> c_;
  const platform::LogFunc logf_;
  const Config cfg_;
  const DeviceConfig dev_;
  using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;
  std::vector<CharPtr> faults_;
  CharPtr active_, speed_, dir_, lightOn_, lightBri_, cur_, tgt_, on_;  // null when absent
  std::string lightOnAct_ = "TurnLightOn", lightOffAct_ = "TurnLightOff";
};

}  // namespace brivanta::drivers::bond
