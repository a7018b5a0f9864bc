#pragma once
// A Denon or Marantz receiver in Home: one television (power, the input in
// front, the remote's arrow keys driving the receiver's menu) with a
// Television Speaker (mute, absolute volume, the volume buttons). While the
// control port is open the accessory follows the receiver's own
// announcements; while it can't be had, the HTTP status is read every 15 s
// and commands go over HTTP.
//
//   auto d = denon::NewDevice(client, id, name, brand, model, inputs, ids, logf);
//   (*d)->Report = unit.Report;
//   unit.Go(ctx, [dev = *d](const platform::Context& c) { dev->Run(c); });
//
// Thread-safety: Run, Line and Set run on the run loop's task; Home's writes
// arrive on the accessory server's tasks and only send commands (the client
// serialises and spaces them).
// Lifetime: the accessory's handlers hold the device weakly; the clock must
// outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; a write gives the
// client's ("denon: no input <n>" for a position outside the inputs).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/denon/client.h"
#include "internal/television/television.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::denon {

// The highest volume step a write from Home sends.
inline constexpr int kMaxVolume = 70;
inline constexpr auto kStatusEvery = std::chrono::seconds(15);

// The inputs shown when the saved entry names none.
[[nodiscard]] const std::vector<Input>& defaultInputs();
// The Input Source Type of an input code.
[[nodiscard]] std::int64_t inputType(std::string_view code);
// The command of a Remote Key value; empty for a key that sends nothing.
[[nodiscard]] std::string_view remoteKey(std::int64_t key);
// The step a written percentage sends, and the percentage a step shows.
[[nodiscard]] int volumeStep(std::int64_t percent);
[[nodiscard]] std::int64_t volumePercent(int step);

class Device final : public television::Remote {
 public:
  Device(std::shared_ptr<Client> c, std::vector<Input> inputs, platform::LogFunc logf, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  driver::reportFunc Report;  // may be unset
  std::shared_ptr<television::TV> TV;

  // The run loop; returns when ctx ends.
  void Run(const platform::Context& ctx);
  // Applies one control-port line.
  void Line(std::string_view line);
  // Replaces the whole state.
  void Set(const State& s);
  [[nodiscard]] State state() const;

  platform::Result<void> Power(bool on) override;
  platform::Result<void> Select(const television::Input& input) override;
  platform::Result<void> Key(std::int64_t key) override;
  platform::Result<void> Mute(bool mute) override;
  platform::Result<void> VolumeStep(bool up) override;
  platform::Result<void> Volume(std::int64_t percent) override;

 private:
  [[nodiscard]] platform::Result<void> send(const std::string& command);
  void show(const State& s) const;
  void report(const platform::Context& ctx, const std::optional<platform::Error>& err) const;

  const std::shared_ptr<Client> c_;
  const std::vector<Input> inputs_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  mutable std::mutex mu_;
  State state_;  // guarded by mu_
};

// The device of one saved receiver. Empty inputs: defaultInputs(); an empty
// brand: "Denon"; an empty model: "AV Receiver"; an empty name: brand and
// model. A saved input whose code CheckCode refuses is left out (and
// logged), as are inputs beyond the television's limit.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<Client> c, const std::string& id,
                                                                  const std::string& name, const std::string& brand,
                                                                  const std::string& model,
                                                                  const std::vector<Input>& inputs, bridge::IDs& ids,
                                                                  platform::LogFunc logf,
                                                                  platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::denon
