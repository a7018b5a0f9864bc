#pragma once
// A Yeelight bulb or light strip in Home: one bridged Lightbulb with On and
// Brightness, Color Temperature when the bulb takes colour temperatures,
// Hue and Saturation when it takes colours, and Status Fault. Polls read
// get_prop; Home's writes go out as set_power, set_bright, set_ct_abx and
// set_hsv, each a 300 ms smooth change.
//
//   auto dev = yeelight::NewDevice(std::make_unique<Client>(saved.IP), ids, logf, saved);
//   if (*dev) { (*dev)->Report = ...; unit.Go(ctx, [d = *dev](auto c) { d->Run(c); }); }
//
// Writes arrive on the accessory server's tasks, one at a time per device
// (the device's lock, held for the whole conversation, each with 6 s of its
// own); polls run on the device's task. Every conversation also waits on the
// client's lock, so a bulb never has two connections from us at once.
//
// Thread-safety: Poll, Run and the writes may run at once; the
// characteristics guard their own values.
// Lifetime: the accessory's write handlers hold the device weakly; a write
// after the device is gone fails. The clock must outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; Poll and the writes
// give the client's.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/lan_device.h"
#include "internal/drivers/yeelight/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::yeelight {

// How long one write from Home may talk to the bulb, on a context of its own.
inline constexpr std::chrono::seconds kWrite{6};

// Colour temperature limits: Home's mireds and the bulbs' kelvins.
inline constexpr std::int64_t kMinMireds = 154, kMaxMireds = 500;
inline constexpr std::int64_t kMinKelvin = 1700, kMaxKelvin = 6500;

// One saved bulb, an entry of the "yeelight" list in accounts.json.
struct Config {
  std::string ID;        // "id": the normal ID
  std::string Name;      // "name", left out when empty
  std::string IP;        // "ip"
  std::string Model;     // "model", left out when empty
  std::string Firmware;  // "firmware", left out when empty
  bool CT = false;       // "ct", left out when false: takes set_ct_abx
  bool Color = false;    // "color", left out when false: takes set_hsv

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// Mireds limited to 154 … 500, inverted and rounded, limited to 1700 … 6500.
[[nodiscard]] std::int64_t Kelvin(std::int64_t mireds);
// Kelvins limited to 1700 … 6500, inverted and rounded, limited to 154 … 500.
[[nodiscard]] std::int64_t Mireds(std::int64_t kelvin);
// A 24-bit RGB value (limited to 0 … 0xffffff) as hue in degrees and
// saturation in percent, not rounded.
struct HS {
  double Hue = 0, Sat = 0;
};
[[nodiscard]] HS HueSat(std::int64_t rgb);

class Device;

// The device of a saved entry, its accessory keyed Key(ID) and numbered
// through ids; null when the ID has no normal form. logf may be empty; clock
// null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(std::unique_ptr<Client> c, bridge::IDs& ids,
                                                                  platform::LogFunc logf, const Config& cfg,
                                                                  platform::Clock* clock = nullptr);

// Run polls at once, then 10 s after a good poll and twice the last wait
// (at most 60 s) after a failed one, until ctx ends.
class Device final : public driver::lanDevice {
 public:
  Device(Key, std::unique_ptr<Client> c, Config cfg, platform::LogFunc logf, platform::Clock& clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;

  // Reads the state once and shows it.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx) override;

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(std::unique_ptr<Client>, bridge::IDs&,
                                                             platform::LogFunc, const Config&, platform::Clock*);
  // Sends cmds (each with "smooth", 300 added) as one conversation under the
  // write lock.
  [[nodiscard]] platform::Result<void> write(std::vector<Command> cmds);
  [[nodiscard]] platform::Result<void> color(double hue, double saturation);

  // Fixed after construction.
  const std::unique_ptr<Client> c_;
  const Config cfg_;
  const platform::LogFunc logf_;
  // The characteristics the flags give; the others stay null.
  std::shared_ptr<pellow::hap::Characteristic> on_, bri_, temp_, hue_, sat_, fault_;

  std::mutex mu_;  // held by each write for its whole conversation
};

}  // namespace brivanta::drivers::yeelight
