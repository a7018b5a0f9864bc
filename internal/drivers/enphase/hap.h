#pragma once
// An Enphase gateway in Home: one bridged accessory whose light sensors show
// watts as light levels ("Production", and "Consumption" when the gateway
// has an active consumption meter) and whose contact sensor, "Producing", is
// open while the panels make more than 10 W. Each light sensor also carries
// the plain watts and the lifetime kilowatt-hours. The device reads the
// gateway at once and then every minute; the Status Fault of every service
// shows from the third failed poll in a row (at once while no poll has yet
// succeeded).
//
//   auto dev = enphase::NewDevice(std::move(client), saved.Name, saved.Consumption, ids, logf);
//   dev->Report = ...;  unit.Go(ctx, [dev](auto c) { dev->Run(c); });
//
// Thread-safety: Poll and Run run on the device's task; the characteristics
// guard their own values for the accessory server's tasks.
// Lifetime: the clock must outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; Poll gives the
// client's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "internal/driver/poll.h"
#include "internal/drivers/enphase/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::enphase {

// The characteristic types of the watts and the lifetime energy.
inline constexpr const char* kProductionWatts = "6F1B3C2A-9D4E-4B7A-8C55-2E0D7A41B910";
inline constexpr const char* kProductionEnergy = "6F1B3C2A-9D4E-4B7A-8C55-2E0D7A41B911";
inline constexpr const char* kConsumptionWatts = "E863F10D-079E-48FF-8F27-9C2605A29F52";
inline constexpr const char* kConsumptionEnergy = "E863F10C-079E-48FF-8F27-9C2605A29F52";

// The light level shown for watts: rounded, within 0.0001 and 100000.
[[nodiscard]] double Lux(double watts);
[[nodiscard]] std::shared_ptr<pellow::hap::Characteristic> CurrentLight();
[[nodiscard]] std::shared_ptr<pellow::hap::Characteristic> energyChar(const std::string& type);

class HomeDevice;

// The device of one gateway, keyed "enphase:" + the client's serial; talks
// to nothing. name may be empty ("Solar"); consumption adds that sensor.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::unique_ptr<Client> c,
                                                                      const std::string& name, bool consumption,
                                                                      bridge::IDs& ids, platform::LogFunc logf,
                                                                      platform::Clock* clock = nullptr);

class HomeDevice {
 public:
  // Only NewDevice makes devices.
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::unique_ptr<Client>, const std::string&, bool,
                                                                    bridge::IDs&, platform::LogFunc,
                                                                    platform::Clock*);
  };
  HomeDevice(Key, std::unique_ptr<Client> c, platform::LogFunc logf, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;  // the one accessory
  driver::reportFunc Report;  // set before Run

  // One read and what it shows.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once and every minute until ctx ends, reporting each result.
  void Run(const platform::Context& ctx);
  // Shows the last reading and the fault state.
  void Update();

  [[nodiscard]] Client& client() { return *c_; }

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::unique_ptr<Client>, const std::string&, bool,
                                                                  bridge::IDs&, platform::LogFunc,
                                                                  platform::Clock*);
  struct sensor {
    std::shared_ptr<pellow::hap::Service> svc;
    std::shared_ptr<pellow::hap::Characteristic> level, fault, watts, energy;
  };

  // Fixed after construction.
  const std::unique_ptr<Client> c_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  sensor production_, consumption_;  // consumption_.svc null without consumption
  std::shared_ptr<pellow::hap::Service> producing_;
  std::shared_ptr<pellow::hap::Characteristic> contact_, producingFault_;

  std::mutex mu_;
  // Guarded by mu_.
  Reading r_;
  bool polled_ = false;
  int missed_ = 0;
};

}  // namespace brivanta::drivers::enphase
