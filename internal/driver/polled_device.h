#pragma once
// What a device that runs its own poll loop and answers Home's writes is to
// its start: its accessory, a Report slot the health registry fills, a Run
// that polls until the bridge stops, a Poll that reads the device once,
// shows it and reports the result, and an Update that shows the last read
// again. Unlike driver::lanDevice, the loop is the device's own (a cadence
// of its maker's, wakes after writes), so Run is the maker's to write; the
// shared loops in internal/driver/poll.h serve most of them. The maker's
// HomeDevice derives from polledDevice (one level, nothing below it) and
// adds its client, its characteristics and Home's writes; its NewDevice,
// the one friend that can name Key, makes it whole.
//
//   class HomeDevice final : public driver::polledDevice,
//                            public std::enable_shared_from_this<HomeDevice> {
//    public:
//     HomeDevice(Key, std::shared_ptr<Client> c, platform::Clock& clock);
//     void Run(const platform::Context& ctx) override;
//     void Poll(const platform::Context& ctx) override;
//     void Update() override;
//    private:
//     friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(...);
//   };
//   auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), ...);   // in NewDevice
//
// Thread-safety: Run runs on the health unit's task and calls Poll there;
// Accessory and Report are set before Run and not changed after.
// Lifetime: the accessory's write hooks hold the device weakly, so the
// device lives as long as its start keeps it.
#include <memory>

#include "internal/driver/poll.h"
#include "pellow/hap/accessory.h"
#include "platform/context.h"

namespace brivanta::driver {

class polledDevice {
 public:
  polledDevice(const polledDevice&) = delete;
  polledDevice& operator=(const polledDevice&) = delete;
  virtual ~polledDevice() = default;

  // The bridged accessory Home shows; set by NewDevice.
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // Where each poll's result goes (std::nullopt after a good one); set
  // before Run. May be empty.
  reportFunc Report;

  // Polls at once, then on the device's cadence and on each wake, until
  // ctx ends.
  virtual void Run(const platform::Context& ctx) = 0;
  // Reads the device once, shows what it read and reports the result.
  virtual void Poll(const platform::Context& ctx) = 0;
  // Writes the characteristics from the last read.
  virtual void Update() = 0;

 protected:
  // The first argument of a device's constructor. Only the device and its
  // friends can name it, so std::make_shared can build a device in its
  // NewDevice while nothing else can build one without its accessory.
  struct Key {
    explicit Key() = default;
  };

  polledDevice() = default;
};

}  // namespace brivanta::driver
