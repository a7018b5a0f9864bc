#pragma once
// An LG webOS TV in Home: the shared television (power, the input in front,
// the remote's keys, a speaker with mute, volume buttons and an absolute
// volume) over the SSAP client. Home's writes become SSAP requests, button
// presses on the pointer socket or magic packets; the polling task mirrors
// power, the input in front, the volume and mute, and reports each poll to
// the health registry.
//
//   auto tv = lgwebos::NewTV(client, ids, {.ID = id, .Name = name, .Host = ip, .MAC = mac});
//   (*tv)->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [t = *tv](platform::Context c) { t->Run(c); });
//
// Thread-safety: Home's writes arrive on the accessory server's tasks; their
// SSAP exchanges run one at a time under the client's lock, between the
// polling task's. A write's poke never blocks it.
// Lifetime: the accessory's handlers hold the TV weakly; the clock must
// outlive it.
// Errors: NewTV gives the bridge's numbering errors; writes give the
// client's, and "lgwebos: no MAC address saved, so the TV can't be turned on".
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/lgwebos/ssap.h"
#include "internal/television/television.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::lgwebos {

inline constexpr std::chrono::seconds kPollEvery{30};
inline constexpr std::chrono::seconds kPollLimit{15};
inline constexpr std::chrono::seconds kWriteLimit{15};
// A write's poll waits this long, so the TV shows the change it asked for.
inline constexpr std::chrono::seconds kPokeSettle{2};

extern const platform::Error ErrNoMAC;  // "lgwebos: no MAC address saved, so the TV can't be turned on"

// One TV input shown in Home.
struct Input {
  std::string ID;     // the webOS input ID ("HDMI_1")
  std::string Label;  // the name in Home; empty: the ID
  std::string AppID;  // the application in front while it is on screen
};
// HDMI 1 to 4, shown when a TV is given no inputs.
[[nodiscard]] std::vector<Input> defaultInputs();
// The pointer-socket button of a Remote Key value; empty for none.
[[nodiscard]] std::string_view buttonOf(std::int64_t key);
// The accessory key of a TV: "lgwebos:" + its ID.
[[nodiscard]] std::string AccessoryKey(std::string_view id);

struct TVOptions {
  std::string ID;    // the TV's ID: its serial number in Home
  std::string Name;  // empty: "LG TV"
  std::string Host;  // the client's host, for the wake-up's subnet broadcast
  std::string MAC;   // empty: the TV can't be switched on
  std::vector<Input> Inputs{};  // empty: defaultInputs()
  Sender Send{};                // empty: broadcast
  platform::LogFunc Logf{};
  platform::Clock* Clock = nullptr;  // null: the system's
};

class TV final : public television::Remote {
 public:
  TV(std::shared_ptr<Client> c, TVOptions o);

  driver::reportFunc Report;
  std::shared_ptr<television::TV> Shown;

  // One poll: a TV that is off or unreachable shows Active 0 and is no error.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once, every 30 s and 2 s after each switch-on and relayed
  // write, until ctx ends; then closes the client.
  void Run(const platform::Context& ctx);

  platform::Result<void> Power(bool on) override;
  platform::Result<void> Select(const television::Input& input) override;
  platform::Result<void> Key(std::int64_t key) override;
  platform::Result<void> Mute(bool mute) override;
  platform::Result<void> VolumeStep(bool up) override;
  platform::Result<void> Volume(std::int64_t percent) override;
  platform::Result<void> PowerMode() override;

  [[nodiscard]] const std::vector<Input>& Inputs() const { return inputs_; }

 private:
  // Runs a write's action with its own limit, logs its failure, pokes the
  // polling task.
  platform::Result<void> relay(const std::function<platform::Result<void>(const platform::Context&)>& action);

  const std::shared_ptr<Client> c_;
  const TVOptions o_;
  const std::vector<Input> inputs_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  platform::Chan<bool> poke_{1};
};

// The TV's accessory, numbered through ids; no network traffic.
[[nodiscard]] platform::Result<std::shared_ptr<TV>> NewTV(std::shared_ptr<Client> c, bridge::IDs& ids, TVOptions o);

}  // namespace brivanta::drivers::lgwebos
