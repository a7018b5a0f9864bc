#pragma once
// One thing in Home: a bridged accessory with the information service and
// the thing's main service by its type (Switch, Outlet, Lightbulb with
// Brightness when it has brightness topics, or one of four sensors with
// Status Fault), keyed "mqtt:" + broker ID + ":" + thing ID. Messages from
// the broker change its characteristics (Message); Home's writes are
// published to the thing's set topics.
//
//   auto dev = mqtt::NewDevice(client, brokerID, ids, logf, thing);
//   dev->Message(filter, payload);   // on the broker's task
//
// Thread-safety: Message and SetOnline run on the broker's client task;
// Home's writes on the HomeKit server's tasks, and they only call Publish.
// The characteristics guard their own values.
// Lifetime: the accessory's write handlers hold the device weakly; the
// publisher is shared with the broker.
// Errors: NewDevice gives the thing's Check error or the bridge's numbering
// error; a write gives "mqtt: <name> has no brightness set topic" or the
// publisher's error.
#include <memory>
#include <span>
#include <string>

#include "internal/drivers/mqtt/client.h"
#include "internal/drivers/mqtt/thing.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::mqtt {

class HomeDevice;

// The device of a thing that passes Check, numbered through ids. logf may be
// empty.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Publisher> pub,
                                                                     const std::string& brokerID, bridge::IDs& ids,
                                                                     platform::LogFunc logf, const Thing& thing);

class HomeDevice {
 public:
  // Only NewDevice makes devices.
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Publisher>, const std::string&,
                                                                  bridge::IDs&, platform::LogFunc, const Thing&);
  };
  HomeDevice(Key, std::shared_ptr<Publisher> pub, platform::LogFunc logf, Thing thing);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  const Thing thing;

  // Applies one message that arrived on filter (one of the thing's Topics).
  void Message(const std::string& filter, std::span<const std::uint8_t> payload);
  // The broker's reachability: while it is gone the sensors show a fault.
  void SetOnline(bool online);

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Publisher>, const std::string&,
                                                                bridge::IDs&, platform::LogFunc, const Thing&);
  [[nodiscard]] platform::Result<void> set(bool on);
  [[nodiscard]] platform::Result<void> setBrightness(std::int64_t percent);
  [[nodiscard]] platform::Result<void> publish(const std::string& topic, const std::string& payload);

  // Fixed after construction.
  const std::shared_ptr<Publisher> pub_;
  const platform::LogFunc logf_;
  std::shared_ptr<pellow::hap::Service> svc_;
  // By type: on_ (switch, outlet, lightbulb), bri_ (a lightbulb with
  // brightness topics), reading_ (the sensor's value), fault_ (sensors).
  std::shared_ptr<pellow::hap::Characteristic> on_, bri_, reading_, fault_;
};

}  // namespace brivanta::drivers::mqtt
