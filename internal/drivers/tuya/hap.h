#pragma once
// The Tuya devices in Home: the saved entry (Config), the two data-point
// layouts of lights (schemas "v1" and "v2") with their brightness and colour
// temperature conversions, and the Device that shows one saved entry: a plug
// as one Outlet accessory per socket (up to six), a light as one Lightbulb
// with brightness and, where it has it, colour temperature. Every part has a
// Status Fault that follows the polls.
//
//   auto d = NewDevice(Client{...}, ids, logf, cfg);   // null: not a kind shown
//   (*d)->Report = [&unit](auto err) { unit.Report(err); };
//   unit.Go(ctx, [dev = *d](platform::Context c) { dev->Run(c); });
//
// A poll stores what the device says and sends events for what changed, so
// a plug switched at the plug itself (or in its maker's app) shows in Home at
// once, not only when a controller next reads it.
//
// Thread-safety: Home's writes arrive on the HomeKit server's tasks while Run
// polls on its own; the client's lock serialises their requests, mu_ guards
// the learned schema, and each characteristic guards its own value. Set
// Report before Run starts.
// Lifetime: the write handlers hold the Device weakly; the clock must outlive
// it.
// Errors: NewDevice gives the IDs provider's error; Poll the client's; a
// write the client's ("tuya: <name>: <cause>" is logged too).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/bridge/ids.h"
#include "internal/driver/lan_device.h"
#include "internal/driver/poll.h"
#include "internal/drivers/tuya/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::drivers::tuya {

using IDs = bridge::IDs;

// How long one write from Home may take, the wait for the client included.
inline constexpr std::chrono::seconds kWriteBudget{10};
// The most sockets a plug shows.
inline constexpr std::int64_t kMaxSockets = 6;

// One saved device: an element of the "tuya" list of accounts.json.
struct Config {
  std::string ID{};       // "id"
  std::string Name{};     // "name", left out when empty
  std::string Host{};     // "host"
  std::string Key{};      // "key": the local key
  std::string Version{};  // "version", left out when empty (3.3)
  std::string Kind{};     // "kind": "plug" or "light"
  std::int64_t Switches = 0;  // "switches", left out when 0
  std::string Schema{};   // "schema", left out when empty: "v1" or "v2"
  bool Temp = false;    // "temp", left out when false

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
};

// A light's data points and ranges.
struct dpSet {
  const char* on;
  const char* mode;
  const char* bri;
  const char* temp;
  std::int64_t lo, hi, tempMax;
};
// The row of schema name; a name not in the table reads as "v1".
[[nodiscard]] const dpSet& schemaRow(std::string_view name);
// Whether name is a row of the table.
[[nodiscard]] bool knownSchema(std::string_view name);

// Home's percent and mireds to a schema's values and back.
[[nodiscard]] std::int64_t BrightnessToTuya(std::int64_t percent, std::string_view schema);
[[nodiscard]] std::int64_t BrightnessFromTuya(std::int64_t v, std::string_view schema);
[[nodiscard]] std::int64_t TempToTuya(std::int64_t mireds, std::string_view schema);
[[nodiscard]] std::int64_t TempFromTuya(std::int64_t v, std::string_view schema);
// A data point's value as a whole number: a finite number, or a text holding
// a decimal integer, held to ±1,000,000; none for anything else.
[[nodiscard]] std::optional<std::int64_t> asInt(const Value& v);

// The bridge key of socket index of device id: "tuya:<id>", then
// "tuya:<id>:<index + 1>" for the others.
[[nodiscard]] std::string Key(std::string_view id, std::size_t index);

// What a Device takes besides its entry; the zero values are the program's.
struct DeviceOptions {
  platform::Clock* clock = nullptr;  // none: the system's
  driver::pollWaits waits{};
};

// Report receives each poll's and write's result (nothing after a
// success); Run polls at once, then 10 s after a good poll and doubling to
// 60 s while polls fail (or as the options' waits say), until ctx ends.
class Device final : public driver::lanDevice {
 public:
  Device(Key, Client c, Config cfg, platform::LogFunc logf, DeviceOptions o);

  // The accessories, one per part, in the parts' order.
  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;

  // Reads the device once and shows what it says; gives the read's error.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx) override;
  // The schema in use; empty until learnt.
  [[nodiscard]] std::string Schema() const;

  // One shown socket, or the light.
  struct part {
    std::string dp;  // the socket's data point; empty for a light
    std::shared_ptr<pellow::hap::Characteristic> on, inUse, bri, temp, flt;  // those a kind lacks stay null
  };

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(Client, IDs&, platform::LogFunc, const Config&,
                                                             DeviceOptions);

  [[nodiscard]] platform::Result<void> add(IDs& ids, const std::string& key, const std::string& service,
                                           const std::string& name, const std::string& model, part p,
                                           std::shared_ptr<pellow::hap::Service> svc);
  // The schema, learnt from m when still unknown.
  std::string learn(const DPs& m);
  void showPlug(const DPs& m);
  void showLight(const DPs& m);
  // Set under a fresh budget, its outcome logged and reported.
  [[nodiscard]] platform::Result<void> set(const platform::Context& ctx, const DPs& dps);
  [[nodiscard]] platform::Result<void> writePlug(const std::string& dp, const pellow::hap::Value& v);
  // Runs a light write: finds the schema, then sends what build makes of its row.
  [[nodiscard]] platform::Result<void> writeLight(const std::function<DPs(const dpSet&, std::string_view)>& build);
  [[nodiscard]] std::string label() const { return cfg_.Name.empty() ? cfg_.ID : cfg_.Name; }

  // Fixed after NewDevice.
  const Client c_;
  const Config cfg_;
  const platform::LogFunc logf_;
  std::vector<part> parts_;
  std::weak_ptr<Device> self_;

  mutable std::mutex mu_;
  std::string schema_;  // guarded by mu_; set once
};

// The device of a saved entry with its accessories built; null when the kind
// is neither "plug" nor "light".
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(Client c, IDs& ids, platform::LogFunc logf,
                                                                  const Config& cfg, DeviceOptions o = {});

}  // namespace brivanta::drivers::tuya
