#pragma once
// The Kasa devices in Home: the saved entry of a device (Config) and how it
// is made from the device's own answer (FromInfo), and the Device that shows
// one saved entry: a plug as an Outlet, a wall switch as a Switch, a dimmer as
// a Lightbulb with brightness, a power strip as one Outlet accessory per
// socket, each with a Status Fault that follows the polls.
//
//   auto d = NewDevice(Client{.Host = cfg.IP}, ids, logf, cfg);   // null: not shown
//   (*d)->Report = [&unit](auto err) { unit.Report(err); };
//   unit.Go(ctx, [dev = *d](platform::Context c) { dev->Run(c); });
//
// A poll stores what the device says and sends events for what changed, so
// a plug switched at the plug itself (or from its maker's app) shows in Home
// at once, not only when a controller next reads it.
//
// Thread-safety: Home's writes arrive on the HomeKit server's tasks while Run
// polls on its own; each command opens its own connection and the device
// holds no lock: its parts and saved entry are fixed once made, and each
// characteristic guards its own value. Set Report before Run starts.
// Lifetime: the write handlers hold the Device weakly; the clock must outlive
// it.
// Errors: NewDevice gives the IDs provider's error; Poll the client's; a
// write the command's ("kasa: <name>: <cause>" is logged too).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/bridge/ids.h"
#include "internal/driver/lan_device.h"
#include "internal/drivers/kasa/device.h"
#include "internal/drivers/kasa/proto.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::drivers::kasa {

using IDs = bridge::IDs;

// How often a device is read, whatever the last read gave.
inline constexpr std::chrono::seconds kPollInterval{10};

// One saved socket of a power strip.
struct Socket {
  std::string ID;    // "id": the full socket ID
  std::string Name;  // "name", left out when empty
};

// One saved device: an element of the "kasa" list of accounts.json.
struct Config {
  std::string ID;        // "id": the device ID; the entry's identity
  std::string Name;      // "name", left out when empty
  std::string IP;        // "ip"
  std::string Model;     // "model", left out when empty
  std::string Kind;      // "kind": "strip", "dimmer", "switch" or "outlet"
  std::string Firmware;  // "firmware", left out when empty
  std::vector<Socket> Sockets;  // "sockets", left out when empty

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// The entry to save for a device that answered from ip.
[[nodiscard]] Config FromInfo(const std::string& ip, const SysInfo& info);

// The firmware text Home shows: the first three numbers of fw, or "1.0.0".
[[nodiscard]] std::string firmware(const std::string& fw);

// What a Device takes besides its entry; the zero values are the program's.
struct DeviceOptions {
  platform::Clock* clock = nullptr;  // none: the system's
  std::chrono::steady_clock::duration interval = kPollInterval;
  std::chrono::steady_clock::duration commandTimeout = kRequestTimeout;
};

class Device final : public driver::lanDevice {
 public:
  Device(Key, Client c, Config cfg, platform::LogFunc logf, DeviceOptions o);

  // The accessories, one per part, in the parts' order.
  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;

  // Reads the device once and shows what it says; gives the read's error.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx) override;
  // Polls at once and then every interval, until ctx ends; a poll that
  // outlasts a tick is followed by the next at once, and the rate resumes.
  void Run(const platform::Context& ctx) override;

  // One accessory of the device.
  struct part {
    std::string child;  // the socket's full ID; empty but for a strip
    std::shared_ptr<pellow::hap::Accessory> acc;
    std::shared_ptr<pellow::hap::Characteristic> on, inUse, bri, fault;  // inUse, bri may be null
  };

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(Client, IDs&, platform::LogFunc, const Config&,
                                                             DeviceOptions);

  [[nodiscard]] platform::Result<void> add(IDs& ids, const std::string& key, const std::string& child,
                                           const std::string& name);
  void show(const SysInfo& info);
  // Runs one command with its own deadline; logs a failure.
  [[nodiscard]] platform::Result<void> write(const std::function<platform::Result<void>(const platform::Context&)>& cmd);
  [[nodiscard]] platform::Result<void> writeOn(const std::string& child, const pellow::hap::Value& v);
  [[nodiscard]] platform::Result<void> writeBrightness(const pellow::hap::Value& v);

  // Fixed after NewDevice.
  const Client c_;
  const Config cfg_;
  const platform::LogFunc logf_;
  const DeviceOptions opts_;
  std::vector<part> parts_;
  std::weak_ptr<Device> self_;
};

// The device of a saved entry with its accessories built; null when the kind
// is none this driver shows or no accessory results (a strip saved without
// sockets).
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(Client c, IDs& ids, platform::LogFunc logf,
                                                                  const Config& cfg, DeviceOptions o = {});

}  // namespace brivanta::drivers::kasa
