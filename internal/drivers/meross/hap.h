#pragma once
// A Meross plug or power strip in Home: one bridged accessory ("meross:" +
// the device ID) with an Outlet service per channel. Home's writes go
// straight to the plug; the plug is polled every 30 s whatever happens, and
// at once after a write that went through. Writes are refused until a poll
// has confirmed the plug is the saved one, and again after a failed poll.
//
//   auto dev = meross::NewDevice(uuid, "Desk", "mss425f", channels, client, ids, clock);
//   (*dev)->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Run (with Poll) runs on the device's task and the writes on
// the accessory server's; mu_ guards the legacy and confirmed flags only and
// is never held during I/O; the characteristics guard their own values.
// Lifetime: the write handlers hold the device weakly: a write after it is
// gone is refused. The clock must outlive the device.
// Errors: NewDevice gives the numbering's; Poll the plug's with one
// "meross: " in front, "meross: a different plug answers at this address" and
// "meross: the plug reports no outlets"; a refused write is the HomeKit status
// -70402.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/lan_device.h"
#include "internal/driver/poll.h"
#include "internal/drivers/meross/local.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::meross {

// How often a plug is polled, after good and failed polls alike.
inline constexpr std::chrono::seconds kPollEvery{30};
// How long one poll or one write may take.
inline constexpr std::chrono::seconds kExchangeLimit{10};

class Device;

// The device of one plug, its accessory numbered through ids; talks to
// nothing. An empty channel list is one outlet named after the plug; an empty
// channel name is the plug's name (channel 0) or "<name> <channel>". clock
// null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(const std::string& uuid, const std::string& name,
                                                                  const std::string& model,
                                                                  const std::vector<std::string>& channels,
                                                                  std::shared_ptr<const Switcher> c, bridge::IDs& ids,
                                                                  platform::Clock* clock = nullptr);

// Report, when set, receives each poll's result; empty, the accessory's
// reachability follows the polls instead.
class Device final : public driver::lanDevice {
 public:
  Device(Key, std::shared_ptr<const Switcher> c, std::string uuid, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;

  // One state read, under 10 s, shown in Home.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx) override;
  // Polls at once, then at every 30 s tick and after each write that went
  // through, until ctx ends.
  void Run(const platform::Context& ctx) override;

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(const std::string&, const std::string&,
                                                             const std::string&, const std::vector<std::string>&,
                                                             std::shared_ptr<const Switcher>, bridge::IDs&,
                                                             platform::Clock*);
  [[nodiscard]] platform::Result<void> set(std::size_t channel, const pellow::hap::Value& v);

  // Fixed after construction.
  const std::shared_ptr<const Switcher> c_;
  const std::string uuid_;
  std::vector<std::shared_ptr<pellow::hap::Characteristic>> on_{}, inUse_{};  // by channel
  platform::Chan<bool> poke_{1};

  std::mutex mu_;
  // Guarded by mu_.
  bool legacy_ = false;
  bool confirmed_ = false;
};

}  // namespace brivanta::drivers::meross
