#pragma once
// A Roku in Home: one television whose inputs are the Roku's apps (and a
// Roku TV's inputs), with the remote's keys in Control Center and, for a
// Roku TV, a Television Speaker with mute and the volume buttons. Home's
// writes become key presses and launches; a poll mirrors power, the app in
// front and whether the Roku answers.
//
//   auto dev = roku::NewDevice(client, ids, logf, saved, &clock);
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Home's writes arrive on the accessory server's tasks and
// are sent one at a time (the device's lock), each with 5 s of its own;
// polls run on the device's task alongside them.
// Lifetime: the accessory's handlers hold the device weakly. The clock and
// the client's HTTP client must outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; Poll and the
// writes give the client's, and "roku: no input <n>".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/roku/client.h"
#include "internal/television/television.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::roku {

// The accessory key of a Roku: "roku:" + its ID.
[[nodiscard]] std::string Key(std::string_view id);
// The Input Source Type of an app ID: "tvinput.dtv" a tuner, "tvinput.hdmi…"
// HDMI, any other "tvinput." other, anything else an application.
[[nodiscard]] std::int64_t inputType(std::string_view app);
// The ECP key of a Remote Key value; empty for a value it has none for.
[[nodiscard]] std::string_view remoteKey(std::int64_t value);
// The firmware revision shown from the software version ("9.2" is 9.2.0).
[[nodiscard]] std::string firmware(std::string_view version);

class Device;

// The device of a saved Roku with its accessory; logf may be empty, clock
// null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(Client c, bridge::IDs& ids, platform::LogFunc logf,
                                                                  const Config& saved,
                                                                  platform::Clock* clock = nullptr);

class Device final : public television::Remote {
 public:
  Device(Client c, platform::LogFunc logf, Config saved, platform::Clock& clock);

  std::vector<std::shared_ptr<pellow::hap::Accessory>> Accessories;
  driver::reportFunc Report;
  // The television (its characteristics, the inputs shown).
  std::shared_ptr<television::TV> TV;

  // Reads the Roku once and updates the characteristics.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, then 10 s after a good poll and twice the last wait (at
  // most 60 s) after a failed one, until ctx ends.
  void Run(const platform::Context& ctx);
  // The position, from 1, of an app among the inputs; 0 when not there.
  [[nodiscard]] std::size_t Input(std::string_view app) const;

  platform::Result<void> Power(bool on) override;
  platform::Result<void> Select(const television::Input& input) override;
  platform::Result<void> Key(std::int64_t key) override;
  platform::Result<void> Mute(bool mute) override;
  platform::Result<void> VolumeStep(bool up) override;

 private:
  [[nodiscard]] platform::Result<void> press(std::string_view key);

  const Client client_;
  const platform::LogFunc logf_;
  const Config cfg_;
  platform::Clock& clock_;
  std::mutex mu_;  // one command at a time
};

}  // namespace brivanta::drivers::roku
