#pragma once
// A Moen Flo device in Home: one bridged accessory per device, polled
// through the account's client every minute. A Smart Water Shutoff is a
// Valve (Active moves it, as the account's valve mode allows), a Leak
// Sensor for the cloud's critical alerts and, when it reported a water
// temperature when it was saved, a Temperature Sensor; a Water Detector is
// a Leak Sensor, a Temperature Sensor, a Humidity Sensor and a Battery.
//
//   auto dev = flo::NewDevice(client, mode, ids, logf, saved, clock, tasks);
//   if (dev && *dev) driver::supervise(env, run, "flo", "Flo " + name, *dev, {(*dev)->Accessory});
//
// Home's valve writes are answered at once and sent by a task of the
// device's own, the latest position winning; reads 10 s and 30 s later
// bring the valve's movement back.
//
// Thread-safety: Run and Poll on the device's task, the writes on the
// accessory server's, the sending task on tasks; mu_ guards the last record
// and the timers, and is never held across a request, a log call
// or a characteristic's SetValue.
// Lifetime: the accessory's write hook holds the device weakly; the client,
// clock and task group outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; a write gives the
// HomeKit statuses -70402 (not answering) or -70404 (close-only).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/driver/polled_device.h"
#include "internal/driver/relay.h"
#include "internal/drivers/flo/client.h"
#include "internal/drivers/flo/device.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::flo {

inline constexpr auto kPollEvery = std::chrono::minutes(1);
inline constexpr auto kValveLimit = std::chrono::seconds(30);
inline constexpr auto kShowAgain = std::chrono::milliseconds(100);
inline constexpr std::chrono::seconds kReadAfterValve[] = {std::chrono::seconds(10), std::chrono::seconds(30)};

// "Smart Water Shutoff" or "Smart Water Detector" by kind.
[[nodiscard]] std::string label(const std::string& kind);

class HomeDevice;

// The device shown in Home, or null for a device of a kind the helper
// doesn't know. An unknown mode is logged and taken as read-only.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client> c,
                                                                      const std::string& mode, bridge::IDs& ids,
                                                                      platform::LogFunc logf, const Device& dev,
                                                                      platform::Clock& clock,
                                                                      platform::TaskGroup& tasks);

class HomeDevice final : public driver::polledDevice, public std::enable_shared_from_this<HomeDevice> {
 public:
  HomeDevice(Key, std::shared_ptr<Client> c, Device dev, std::string kind, std::string mode, platform::LogFunc logf,
             platform::Clock& clock, platform::TaskGroup& tasks);

  // Polls at once, then every minute and on each wake, until ctx ends.
  void Run(const platform::Context& ctx) override;
  // The presence ping and one device read, then Update.
  void Poll(const platform::Context& ctx) override;
  // Writes the characteristics from the last record.
  void Update() override;

 private:
  friend class HomeDeviceMaker;
  [[nodiscard]] platform::Result<void> setValve(bool open);
  void send(bool open);  // one position to the cloud, then Update and the reads after it
  void wake();

  // Fixed after construction.
  const std::shared_ptr<Client> c_;
  const Device dev_;
  const std::string kind_, mode_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::TaskGroup& tasks_;
  platform::Chan<bool> poke_{1};
  std::shared_ptr<pellow::hap::Characteristic> active_, inUse_, valveFault_, leak_, leakFault_, temp_, tempFault_,
      hum_, humFault_, level_, low_;  // null when the kind has none

  std::mutex mu_;
  // Guarded by mu_.
  Info in_;
  bool polled_ = false;
  int missed_ = 0;
  platform::Clock::Timer showAgain_, later_[2];

  driver::latestSender<bool> relay_;  // the positions waiting to be sent
};

}  // namespace brivanta::drivers::flo
