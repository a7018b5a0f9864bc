#pragma once
// The locks and Openers of a Nuki Bridge in Home: each a Lock Mechanism
// with a Battery and, for a lock with a door sensor, a Contact Sensor. One
// device-list poll per bridge (every 15 s, less often while it fails, and
// 3 s after each command) keeps them in step; Home's target becomes one lock
// action. After a lock or unlock from Home, the target holds what Home asked
// for 20 s, or until the bridge reports it, so it does not jump back while
// the bolt moves.
//
//   auto b = nuki::NewBridge(client, ids, logf, cfg);
//   unit.Go(ctx, [b](platform::Context c) { b->Run(c); });
//
// Thread-safety: Run and Poll on the bridge's task, writes on the accessory
// server's; a device's hold is guarded by its own lock, never held across a
// request; characteristics guard their values.
// Lifetime: the write handlers hold the bridge weakly; Clock, when set, must
// outlive the bridge.
// Errors: a write gives the client's error; Poll gives the list's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/nuki/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::nuki {

inline constexpr std::chrono::seconds kHold{20};

// The model shown for a device type.
[[nodiscard]] std::string model(std::int64_t type);
// The firmware shown: one leading "v" dropped, then "%d.%d.%d", two numbers
// with ".0", else "1.0.0".
[[nodiscard]] std::string firmware(std::string_view text);

// Lock Current State and, when the state says it, Lock Target State of a
// bridge state number.
struct lockState {
  std::int64_t current = 3;
  std::optional<std::int64_t> target;
};
[[nodiscard]] lockState lockStates(std::int64_t type, std::int64_t state);

class Bridge;

[[nodiscard]] platform::Result<std::shared_ptr<Bridge>> NewBridge(std::shared_ptr<const Client> c, bridge::IDs& ids,
                                                                  platform::LogFunc logf, const Config& cfg,
                                                                  platform::Clock* clock = nullptr);

class Bridge {
 public:
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Bridge>> NewBridge(std::shared_ptr<const Client>, bridge::IDs&,
                                                               platform::LogFunc, const Config&, platform::Clock*);
  };
  Bridge(Key, std::shared_ptr<const Client> c, platform::LogFunc logf, Config cfg, platform::Clock* clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;  // one per supported device, saved order
  driver::reportFunc Report;  // each poll's and each command's outcome; set before Run

  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, then 15 s after a good poll (30, 60, 60 … after failed
  // ones) and 3 s after a command, until ctx ends.
  void Run(const platform::Context& ctx);

 private:
  friend platform::Result<std::shared_ptr<Bridge>> NewBridge(std::shared_ptr<const Client>, bridge::IDs&,
                                                             platform::LogFunc, const Config&, platform::Clock*);
  using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;
  struct device {
    DeviceConfig dev;
    std::string name;
    CharPtr cur, tgt, level, low, charg, contact;  // level, charg, contact: null when absent
    std::vector<CharPtr> faults;
    std::mutex mu;
    platform::Clock::Time hold{};  // guarded by mu; zero: no hold
    std::int64_t want = 1;         // guarded by mu
  };
  [[nodiscard]] platform::Result<void> write(device& d, const pellow::hap::Value& v);
  void show(device& d, const State& s, platform::Clock::Time now);
  static void setFault(device& d, bool bad);

  const std::shared_ptr<const Client> c_;
  const platform::LogFunc logf_;
  const Config cfg_;
  platform::Clock& clock_;
  std::vector<std::unique_ptr<device>> devs_;
  platform::Chan<bool> kick_{1};
};

}  // namespace brivanta::drivers::nuki
