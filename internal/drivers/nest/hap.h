#pragma once
// A Nest thermostat in Home: one Thermostat service with its mode, target
// temperature, room temperature and humidity, and, where the thermostat
// offers HEATCOOL, its two thresholds. It polls every 60 s and 5 s after
// each write that the cloud took; for 20 s after a write, polls keep the
// written mode and set points, which the cloud may still report as before.
//
//   auto dev = nest::NewDevice(client, ids, logf, record, clock);
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Run, Poll and Home's writes may run at once; the lock
// guards the last record and the counters, never held across a request.
// Lifetime: the client and clock must outlive the device; write handlers
// hold the device weakly.
// Errors: NewDevice gives the bridge's numbering errors; a write gives
// "unknown mode", "not a temperature", "cooling threshold is below heating
// threshold" or the client's error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "internal/driver/polled_device.h"
#include "internal/drivers/nest/client.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::nest {

inline constexpr auto kPollEvery = std::chrono::seconds(60);
inline constexpr auto kPollAfterWrite = std::chrono::seconds(5);
inline constexpr auto kWriteHolds = std::chrono::seconds(20);
inline constexpr auto kCommandLimit = std::chrono::seconds(30);

// Degrees bounded to 9..32 and rounded to a tenth, halves away from zero.
[[nodiscard]] double clampC(double celsius);

class HomeDevice;

[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client> c, bridge::IDs& ids,
                                                                      platform::LogFunc logf, const Device& record,
                                                                      platform::Clock& clock);

class HomeDevice final : public driver::polledDevice, public std::enable_shared_from_this<HomeDevice> {
 public:
  HomeDevice(Key, std::shared_ptr<Client> c, platform::LogFunc logf, Device record, platform::Clock& clock);

  void Run(const platform::Context& ctx) override;
  void Poll(const platform::Context& ctx) override;
  void Update() override;

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client>, bridge::IDs&,
                                                                 platform::LogFunc, const Device&, platform::Clock&);
  [[nodiscard]] platform::Result<void> exec(const std::string& command, const nlohmann::json& params);
  void written(const std::function<void(Traits&)>& change);
  [[nodiscard]] platform::Result<void> setMode(std::int64_t v);
  [[nodiscard]] platform::Result<void> setTarget(double v);
  [[nodiscard]] platform::Result<void> setRange(double heat, double cool);

  // Fixed after construction.
  const std::shared_ptr<Client> c_;
  const std::string name_, id_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::Chan<bool> poke_{1};
  std::shared_ptr<pellow::hap::Characteristic> current_, target_, temp_, targetTemp_, units_, humidity_, fault_,
      heat_, cool_;  // heat_ and cool_ are null without HEATCOOL

  std::mutex mu_;
  // Guarded by mu_.
  Device in_;
  int missed_ = 0;
  std::uint64_t gen_ = 0;
  std::optional<platform::Clock::Time> wrote_;
};

}  // namespace brivanta::drivers::nest
