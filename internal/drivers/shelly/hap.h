#pragma once
// A Shelly device in Home: one bridged accessory with the information
// service and one service per saved part: a Switch or an Outlet per relay, a
// Lightbulb with brightness per light, a WindowCovering per roller shutter.
// Home's writes go straight to the device; the device is polled every 15 s
// and once more after writes that succeeded, and shows as not responding
// from the third failed poll in a row.
//
//   auto dev = shelly::NewDevice(client, parts, "switch", ids, logf, info);
//   dev->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [d = *dev](platform::Context c) { d->Run(c); });
//
// Thread-safety: Run (with Poll and Update) runs on the device's task and
// the write handlers on the accessory server's; the polled parts and the
// failure count are guarded by the device's lock, the characteristics guard
// their own values, and the client is shared by all (client.h).
// Lifetime: write handlers hold the device weakly: a write after it is gone
// fails. The clock and the client's HTTP client must outlive the device.
// Errors: NewDevice gives the bridge's numbering errors; Poll and the writes
// the client's.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/driver/lan_device.h"
#include "internal/driver/poll.h"
#include "internal/drivers/shelly/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::shelly {

// How often a device is polled without writes in between.
inline constexpr std::chrono::seconds kPollEvery{15};

// "" and "switch" give "switch", "outlet" gives "outlet"; anything else
// (letter case counts) fails with "shelly: relay mode \"<text>\": want switch
// or outlet".
[[nodiscard]] platform::Result<std::string> RelayMode(std::string_view mode);

struct ParsedPart {
  std::string Kind{};
  std::int64_t N = 0;
};
// A saved part text ("switch:0"): a known kind, a colon and a decimal index.
[[nodiscard]] std::optional<ParsedPart> ParsePart(std::string_view text);

// The firmware revision shown in Home: after the last "/v", up to the first
// "-", three numbers separated by dots; else "1.0.0".
[[nodiscard]] std::string firmware(std::string_view text);

class HomeDevice;

// The device with its accessory ("shelly:" + MAC), numbered through ids;
// talks to nothing. logf may be empty; clock null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Client c, const std::vector<std::string>& parts,
                                                                      std::string_view mode, bridge::IDs& ids,
                                                                      platform::LogFunc logf, const DeviceInfo& info,
                                                                      platform::Clock* clock = nullptr);

class HomeDevice final : public driver::lanDevice {
 public:
  HomeDevice(Key, Client c, platform::LogFunc logf, platform::Clock& clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;

  // Polls at once, then at every 15 s tick and after each signal of a
  // successful write, until ctx ends.
  void Run(const platform::Context& ctx) override;
  // One status read, its parts stored, the accessory updated.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx) override;
  // The stored parts into the characteristics.
  void Update();

 private:
  friend platform::Result<std::shared_ptr<HomeDevice>> NewDevice(Client, const std::vector<std::string>&,
                                                                 std::string_view, bridge::IDs&, platform::LogFunc,
                                                                 const DeviceInfo&, platform::Clock*);
  // One write from Home: the call under 5 s of its own; on success one more
  // poll is asked for.
  [[nodiscard]] platform::Result<void> write(
      const std::function<platform::Result<void>(const platform::Context&)>& call);

  struct service {
    ParsedPart part{};
    std::shared_ptr<pellow::hap::Characteristic> on{}, bri{}, inUse{}, current{}, target{}, state{};
  };

  // Fixed after construction.
  const Client client_;
  const platform::LogFunc logf_;
  std::map<std::string, service> svc_{};  // by saved part text
  platform::Chan<bool> poke_{1};

  std::mutex mu_;  // also held while the characteristics are updated
  // Guarded by mu_.
  std::map<std::string, Part> parts_{};
  int missed_ = 0;
};

}  // namespace brivanta::drivers::shelly
