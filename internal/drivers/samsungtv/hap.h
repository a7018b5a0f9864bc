#pragma once
// A Samsung TV in Home: the shared television with power, the remote's keys,
// a speaker with mute and volume buttons, and one input, "TV". Home's writes
// become key presses on the remote channel, one at a time per TV, or magic
// packets; the refresh asks the TV's status every 30 s and shows it as
// Active. Only a key press that reached the set reports to the health
// registry (a set that is off stops answering its status).
//
//   auto d = samsungtv::NewDevice(ids, remote, {.Name = name, .IP = ip, .MAC = mac, .Logf = logf});
//   (*d)->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *d](platform::Context c) { d->Run(c); });
//
// Thread-safety: Home's writes arrive on the accessory server's tasks; key
// presses take the TV's one-slot turn (waited for 2 s at most on the
// device's clock), so the Remote carries one send at a time. The refresh
// and the wake-up take no turn.
// Lifetime: the accessory's handlers hold the device weakly; the clock and
// the HTTP client must outlive it.
// Errors: NewDevice gives the bridge's numbering errors; writes give
// "samsungtv: busy: <HAP status -70402>", "samsungtv: <the send's error>" or
// the wake-up's error.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/driver/poll.h"
#include "internal/drivers/samsungtv/remote.h"
#include "internal/television/television.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::samsungtv {

inline constexpr std::chrono::seconds kRefreshEvery{30};
inline constexpr std::chrono::seconds kTurnWait{2};
inline constexpr std::chrono::seconds kActiveLimit{30};

// The Samsung key of a Remote Key value; empty for none.
[[nodiscard]] std::string_view keyOf(std::int64_t remoteKey);
// "samsungtv:" and the MAC's hex digits in lower case, separators removed.
[[nodiscard]] std::string AccessoryKey(std::string_view mac);

struct DeviceOptions {
  std::string Name;  // empty: "Samsung TV"
  std::string IP;
  std::string MAC;   // lower case with colons
  platform::LogFunc Logf{};
  const platform::http::Client* Client = nullptr;  // null: the local client, 3 s
  // Switches the TV on; empty: Wake with a broadcast.
  std::function<platform::Result<void>(const platform::Context&, std::string_view mac)> Wake{};
  platform::Clock* Clock = nullptr;  // null: the system's
};

class Device final : public television::Remote {
 public:
  Device(std::shared_ptr<samsungtv::Remote> remote, DeviceOptions o);

  driver::reportFunc Report;
  std::shared_ptr<television::TV> Shown;

  // One status check: Active follows it. No answer is the error reported.
  [[nodiscard]] platform::Result<void> Refresh(const platform::Context& ctx);
  // Refreshes at once and every 30 s until ctx ends.
  void Run(const platform::Context& ctx);

  platform::Result<void> Power(bool on) override;
  platform::Result<void> Select(const television::Input& input) override;
  platform::Result<void> Key(std::int64_t key) override;
  platform::Result<void> Mute(bool mute) override;
  platform::Result<void> VolumeStep(bool up) override;

 private:
  [[nodiscard]] platform::Result<void> press(std::string_view key);
  [[nodiscard]] platform::Result<void> setActive(bool on);

  const std::shared_ptr<samsungtv::Remote> remote_;
  const DeviceOptions o_;
  const std::string name_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::Chan<bool> turn_{1};  // its one value is the right to send a key
};

// The TV's accessory, numbered through ids; no network traffic.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(bridge::IDs& ids,
                                                                  std::shared_ptr<samsungtv::Remote> remote,
                                                                  DeviceOptions o);

}  // namespace brivanta::drivers::samsungtv
