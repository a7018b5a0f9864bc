#pragma once
// A saved deCONZ gateway in Home: each supported Zigbee device behind it as
// its own bridged accessory (lights, plugs, window coverings, and motion,
// contact, temperature, humidity, leak, smoke and light-level sensors, with
// a Battery service for battery sensors). One poll loop per gateway reads all
// lights and sensors and updates every accessory; Home's writes go back as
// state changes of single lights.
//
//   auto gw = deconz::NewGateway(client, ids, logf, saved, &clock);
//   (*gw)->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [g = *gw](platform::Context c) { g->Run(c); });
//
// The devices are fixed when the gateway is added; the gateway's own numeric
// IDs may change, so each poll looks them up again by each device's unique
// ID. A device the gateway stops listing keeps its accessory, shows Status
// Fault 1 and refuses writes until a poll finds it again.
//
// Thread-safety: Poll, Run and the writes may run at once. Each device's
// current gateway ID is guarded by the gateway's mu_; wmu_ lets one write at
// a time reach the gateway; characteristics guard their own values. A write
// reads the ID under mu_ and then takes wmu_, never both at once.
// Lifetime: the accessories' write handlers hold the gateway weakly; a write
// after the gateway is gone fails. The clock and the client's HTTP client
// must outlive the gateway.
// Errors: NewGateway gives the bridge's numbering errors; Poll and the writes
// give the client's, and a write to a device not listed yet gives
// "deconz: the gateway hasn't listed this device yet".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/deconz/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::deconz {

// One device behind a saved gateway.
struct Device {
  std::string ID;        // "id": the gateway's "uniqueid"; the accessory key is made from it
  std::string Type;      // "type": the gateway's type
  std::string Name;      // "name", left out when empty
  std::string Maker;     // "maker", left out when empty
  std::string Model;     // "model", left out when empty
  std::string Firmware;  // "firmware", left out when empty
  bool Battery = false;  // "battery", left out when false: a sensor reporting a battery level
  std::int64_t CTMin = 0, CTMax = 0;  // "ctmin", "ctmax", left out when 0: mireds

  friend bool operator==(const Device&, const Device&) = default;
};

// One saved gateway, a list of them under "deconz" in accounts.json.
struct Config {
  std::string BridgeID;  // "bridge_id"
  std::string Host;      // "host": an address the client takes
  std::string Key;       // "key": the API key (accounts.json is owner-only)
  std::string Name;      // "name", left out when empty
  std::vector<Device> Devices;  // "devices", left out when empty

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// Whether the gateway's type is one this package shows, matched exactly.
[[nodiscard]] bool Supported(std::string_view type);
// The saved devices of a gateway: every light and sensor with a unique ID and
// a supported type, sorted by ID.
[[nodiscard]] std::vector<Device> Devices(const std::map<std::string, Light>& lights,
                                          const std::map<std::string, Sensor>& sensors);

// The scales of Home and of the gateway; each rounds halves away from zero.
[[nodiscard]] std::int64_t BriFromPercent(double p);        // 1..254
[[nodiscard]] std::int64_t PercentFromBri(std::int64_t b);  // 1..100
[[nodiscard]] std::int64_t HueFromDegrees(double d);        // 0..65535
[[nodiscard]] double DegreesFromHue(std::int64_t h);        // 0..360
[[nodiscard]] std::int64_t SatFromPercent(double s);        // 0..254
[[nodiscard]] double PercentFromSat(std::int64_t s);        // 0..100

class Gateway;

// The gateway of a saved entry with one accessory per saved device of a
// supported type that has an ID ("deconz:" + ID), numbered through ids.
// logf may be empty; clock null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Gateway>> NewGateway(Client c, bridge::IDs& ids,
                                                                    platform::LogFunc logf, const Config& saved,
                                                                    platform::Clock* clock = nullptr);

class Gateway {
 public:
  // Only NewGateway makes gateways.
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Gateway>> NewGateway(Client, bridge::IDs&, platform::LogFunc,
                                                                 const Config&, platform::Clock*);
  };
  Gateway(Key, Client c, platform::LogFunc logf, Config saved, platform::Clock& clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;
  // Where each poll's result goes (std::nullopt after a good one), also after
  // the context ended; set before Run.
  std::function<void(const std::optional<platform::Error>&)> Report;

  // Reads the lights, then the sensors, and updates every accessory; a
  // failed read shows Status Fault on every device.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, then 10 s after a good poll and twice the last wait (at
  // most 60 s) after a failed one, until ctx ends.
  void Run(const platform::Context& ctx);

  struct dev;

 private:
  friend platform::Result<std::shared_ptr<Gateway>> NewGateway(Client, bridge::IDs&, platform::LogFunc,
                                                               const Config&, platform::Clock*);
  [[nodiscard]] platform::Result<void> write(dev& d, const platform::json::OrderedJson& body);
  static void attach(const std::weak_ptr<Gateway>& weak, dev& d);
  [[nodiscard]] std::string label() const;

  // Fixed after construction.
  const Client client_;
  const platform::LogFunc logf_;
  const Config saved_;
  platform::Clock& clock_;
  std::vector<std::unique_ptr<dev>> devs_;  // each device's characteristics fixed; its id guarded by mu_

  std::mutex mu_;   // guards each dev's current gateway ID
  std::mutex wmu_;  // one write at a time reaches the gateway
};

}  // namespace brivanta::drivers::deconz
