#pragma once
// A Dyson purifier fan in Home: one bridged accessory ("dyson:" + serial)
// with an air purifier (on and off, auto, swing, speed in steps of 10 %),
// an air-quality sensor, a temperature sensor and a humidity sensor. It
// keeps one MQTT session with the fan at a time, mirrors every state and
// sensor message into the characteristics, turns Home's writes into
// STATE-SET commands, and connects again after a pause that doubles from
// 5 s to 5 minutes.
//
//   auto dev = dyson::NewDevice(ids, nullptr, logf, cfg);
//   (*dev)->Report = ...;  // the health unit's
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Run, the writes and Update may run at once; mu_ guards the
// connection and the state, and no lock is held while characteristics are
// set or packets written.
// Lifetime: the write handlers hold the device weakly. The clock must
// outlive the device.
// Errors: "dyson: serial, product type and address are all needed",
// "dyson: connect: <cause>", "dyson: connection lost: <cause>", "dyson: the
// fan isn't connected"; mqtt.h's unchanged.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/driver/poll.h"
#include "internal/drivers/dyson/mqtt.h"
#include "internal/drivers/dyson/state.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/tcp.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::dyson {

inline constexpr std::uint16_t kPort = 1883;

struct Config {
  std::string Serial, Product, Host, Password, Name;
};

using Dialer = std::function<platform::Result<std::unique_ptr<platform::net::Conn>>(const platform::Context& ctx,
                                                                                   std::string_view address)>;

// host:1883, or [host]:1883 for an IPv6 address.
[[nodiscard]] std::string fanAddress(std::string_view host);

class Device;

[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(bridge::IDs& ids, Dialer dial,
                                                                  platform::LogFunc logf, Config cfg,
                                                                  platform::Clock* clock = nullptr);

class Device {
 public:
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  driver::reportFunc Report;

  Device(Config cfg, Dialer dial, platform::LogFunc logf, platform::Clock& clock);

  // Sessions until ctx ends, with growing pauses between them.
  void Run(const platform::Context& ctx);
  // Mirrors the state and the connection into the characteristics.
  void Update();
  [[nodiscard]] State state() const;

  [[nodiscard]] platform::Result<void> SetPower(bool on);
  [[nodiscard]] platform::Result<void> SetAuto(bool on);
  [[nodiscard]] platform::Result<void> SetSwing(bool on);
  [[nodiscard]] platform::Result<void> SetSpeed(double percent);

  // One connection from dialling to its loss; always an error.
  [[nodiscard]] platform::Error session(const platform::Context& ctx);
  [[nodiscard]] std::string topic(std::string_view suffix) const;

  // The services, for tests.
  std::shared_ptr<pellow::hap::Service> purifier, air, temp, hum;

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(bridge::IDs&, Dialer, platform::LogFunc, Config,
                                                             platform::Clock*);
  [[nodiscard]] platform::Result<void> send(const std::map<std::string, std::string>& data);
  [[nodiscard]] platform::Result<void> requestAll(mqttConn& c);

  Config cfg_;
  Dialer dial_;
  platform::LogFunc logf_;
  platform::Clock& clock_;
  mutable std::mutex mu_;
  std::shared_ptr<mqttConn> conn_;
  State state_;
};

}  // namespace brivanta::drivers::dyson
