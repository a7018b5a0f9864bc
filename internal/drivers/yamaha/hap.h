#pragma once
// A saved Yamaha receiver (Config) and its zones in Home. Load reads a
// receiver through the client and describes it (its ID, model, zones with
// their names, volume scale and inputs); Merge folds a fresh description
// into a saved one when a receiver is added again; MergeInputs and Tidy
// decide which inputs a zone shows, in which order and under which names.
//
// Each zone ("main", "zone2", "zone3", "zone4") is one television in Home:
// power, the input, the remote's keys, and a Television Speaker with an
// absolute volume (at most 70 % of the zone's scale is ever sent), the
// volume buttons and mute. A poll mirrors the zone's status.
//
//   auto cfg = yamaha::Load(ctx, client);                  // when added
//   auto zones = yamaha::NewDevices(client, ids, logf, saved, &clock);
//   zone->Report = ...; unit.Go(ctx, [zone](platform::Context c) { zone->Run(c); });
//
// Thread-safety: Load, Merge, MergeInputs and Tidy keep no state. A zone's
// writes arrive on the accessory server's tasks, its polls on its own task;
// commands to one receiver from all its zones go one at a time (the
// client's lock).
// Lifetime: the zones share the client; the accessory's handlers hold the
// zone weakly. The clock must outlive the zones.
// Errors: Load gives the client's, "yamaha: the receiver gave no device id"
// and "yamaha: the receiver listed no zones"; the writes give the client's
// and "yamaha: no input <n>"; Poll gives the client's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/yamaha/client.h"
#include "internal/television/television.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::yamaha {

// The most inputs a zone shows.
inline constexpr std::size_t kMaxInputs = 30;
// The highest volume percentage ever applied to a receiver.
inline constexpr std::int64_t kVolumeCeiling = 70;

struct Input {
  std::string ID;    // "id": valid by validInput
  std::string Name;  // "name": always written
  friend bool operator==(const Input&, const Input&) = default;
};

struct ZoneConfig {
  std::string ID;             // "id": the zone word
  std::string Name;           // "name", left out when empty
  std::vector<Input> Inputs;  // "inputs", left out when empty: in Home's order, at most 30
  std::int64_t Max = 0;       // "max", left out when 0: the top of the volume scale
  std::int64_t Step = 0;      // "step", left out when 0: receiver steps per button press
  friend bool operator==(const ZoneConfig&, const ZoneConfig&) = default;
};

// One saved receiver, a list of them under "yamaha" in accounts.json.
struct Config {
  std::string ID;                // "id": the receiver's device ID
  std::string Name;              // "name", left out when empty
  std::string Host;              // "host": its address
  std::string Model;             // "model", left out when empty
  std::vector<ZoneConfig> Zones; // "zones", left out when empty

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The receiver described through c (c's Host copied unchanged).
[[nodiscard]] platform::Result<Config> Load(const platform::Context& ctx, Client& c);
// The fresh description with each zone's inputs merged into the saved
// zone's of the same word; zones only the saved one has are dropped.
[[nodiscard]] Config Merge(const Config& saved, const Config& fresh);
// The saved inputs, then the fresh ones: each valid ID once, in the order
// first met, named by the last non-empty name given (Tidy of the ID when
// none), at most 30.
[[nodiscard]] std::vector<Input> MergeInputs(const std::vector<Input>& saved, const std::vector<Input>& fresh);
// A name for people from an identifier ("hdmi1" is HDMI 1, "net_radio" Net Radio).
[[nodiscard]] std::string Tidy(std::string_view id);

// The Input Source Type of an input identifier.
[[nodiscard]] std::int64_t inputType(std::string_view id);
// The cursor or menu key of a Remote Key value; empty for one without.
[[nodiscard]] std::string_view remoteKey(std::int64_t value);
// The receiver's volume for a written percentage, on a scale of top.
[[nodiscard]] std::int64_t volumeFor(std::int64_t percent, std::int64_t top);
// The percentage shown for a polled volume on a scale of top.
[[nodiscard]] std::int64_t percentFor(std::int64_t volume, std::int64_t top);
// The name a zone shows in Home.
[[nodiscard]] std::string displayName(const Config& cfg, const ZoneConfig& zone);

class Zone;

// One zone per zone of cfg whose word is a zone word, in the saved order.
[[nodiscard]] platform::Result<std::vector<std::shared_ptr<Zone>>> NewDevices(std::shared_ptr<Client> c,
                                                                              bridge::IDs& ids,
                                                                              platform::LogFunc logf,
                                                                              const Config& cfg,
                                                                              platform::Clock* clock = nullptr);
[[nodiscard]] platform::Result<std::shared_ptr<Zone>> NewZone(std::shared_ptr<Client> c, bridge::IDs& ids,
                                                              platform::LogFunc logf, const Config& cfg,
                                                              const ZoneConfig& zone,
                                                              platform::Clock* clock = nullptr);

class Zone final : public television::Remote {
 public:
  Zone(std::shared_ptr<Client> c, platform::LogFunc logf, Config cfg, ZoneConfig zone, platform::Clock& clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;
  driver::reportFunc Report;
  std::shared_ptr<television::TV> TV;

  // Reads the zone's status once and updates the characteristics.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, then 10 s after a good poll and twice the last wait (at
  // most 60 s) after a failed one, until ctx ends.
  void Run(const platform::Context& ctx);
  // The top of the volume scale: saved, or the last one a poll reported.
  [[nodiscard]] std::int64_t maxVolume() const;

  platform::Result<void> Power(bool on) override;
  platform::Result<void> Select(const television::Input& input) override;
  platform::Result<void> Key(std::int64_t key) override;
  platform::Result<void> Mute(bool mute) override;
  platform::Result<void> VolumeStep(bool up) override;
  platform::Result<void> Volume(std::int64_t percent) override;

 private:
  using command = std::function<platform::Result<void>(const platform::Context&, Client&)>;
  [[nodiscard]] platform::Result<void> run(const command& cmd);

  const std::shared_ptr<Client> c_;
  const platform::LogFunc logf_;
  const Config cfg_;
  const ZoneConfig zone_;
  platform::Clock& clock_;
  std::mutex writes_;     // a write's whole exchange (the client orders the receiver's)
  mutable std::mutex mu_;
  std::int64_t max_;      // guarded by mu_
};

}  // namespace brivanta::drivers::yamaha
