#pragma once
// One Hatch sound machine in Home and its session with the device's shadow.
// A Rest+ ("restPlus") is a light, a sound switch and a speaker; any other
// product is one switch that starts and stops its touch-ring routine.
//
//   auto dev = hatch::NewDevice(client, ids, logf, info);
//   (*dev)->Report = unit.Report;
//   (*dev)->Run(ctx);
//
// A session signs in, presigns the address, connects MQTT, asks for the
// whole shadow and follows it; it lasts at most Session and is then opened
// afresh, and failures are retried 5 s up to 5 min apart. The CONNECT waits
// at most kConnectLimit for its CONNACK, so a broker that accepts the
// WebSocket and says nothing is reported and retried instead of holding the
// session for its whole life.
//
// Thread-safety: Run on one task; Home's writes on others. mu_ guards the
// connection, the document and the remembered values, and is held for every
// send on a shared connection so that packets never interleave.
// Errors: "hatch: could not reach AWS IoT" (the dial; its cause, which may
// hold the signed address, is dropped), "hatch: AWS IoT went quiet", the
// client's and the MQTT link's errors. Writes fail with HAP -70402 without a
// session or when the send fails, -70410 without a routine to start.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/drivers/hatch/client.h"
#include "internal/drivers/hatch/mqtt.h"
#include "internal/drivers/hatch/shadow.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::hatch {

// How long the CONNECT waits for its CONNACK.
inline constexpr auto kConnectLimit = std::chrono::seconds(30);

// Opens the transport for a presigned address.
using Dialer = std::function<platform::Result<std::unique_ptr<Transport>>(const platform::Context&, std::string_view)>;

class Device;

// The device for one saved sound machine; clock null: the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<Client> c, bridge::IDs& ids,
                                                                  platform::LogFunc logf, const DeviceInfo& info,
                                                                  platform::Clock* clock = nullptr);

class Device {
 public:
  Device(std::shared_ptr<Client> c, DeviceInfo info, platform::LogFunc logf, platform::Clock* clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // Told none for every shadow message and the error of every failed session.
  std::function<void(const std::optional<platform::Error>&)> Report;
  Dialer Dial;  // NewDevice: DialWS, trusting the client's RootsPEM
  platform::Clock::Duration Session = std::chrono::minutes(50);
  platform::Clock::Duration Ping = std::chrono::seconds(30);

  // Sessions until ctx ends.
  void Run(const platform::Context& ctx);
  // One shadow message as the session receives it.
  void Apply(std::string_view topic, std::span<const std::uint8_t> payload);

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<Client>, bridge::IDs&, platform::LogFunc,
                                                             const DeviceInfo&, platform::Clock*);
  [[nodiscard]] platform::Result<void> session(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> publish(const nlohmann::json& change);
  [[nodiscard]] platform::Result<void> setSound(bool on);
  [[nodiscard]] platform::Result<void> setBrightness(std::int64_t percent);
  [[nodiscard]] platform::Result<void> setColor(std::optional<double> hue, std::optional<double> sat);
  [[nodiscard]] platform::Result<void> setRoutine(bool on);
  [[nodiscard]] std::string topic(std::string_view suffix) const;
  void report(const std::optional<platform::Error>& e);

  // Fixed after construction.
  const std::shared_ptr<Client> c_;
  const DeviceInfo info_;
  const bool restPlus_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  std::shared_ptr<pellow::hap::Characteristic> lightOn_, brightness_, hue_, sat_, soundOn_, mute_, volume_;

  std::mutex mu_;
  std::shared_ptr<MQTT> conn_;               // guarded by mu_: none between sessions
  nlohmann::json doc_ = nlohmann::json::object();  // guarded by mu_
  State state_;                              // guarded by mu_
  std::int64_t track_ = 2;                   // guarded by mu_
  double hueSeen_ = 0, satSeen_ = 0;         // guarded by mu_: the remembered colour
};

}  // namespace brivanta::drivers::hatch
