#pragma once
// The cameras of a UniFi Protect console in Home, without video: each saved
// camera one bridged accessory with a Motion Sensor and, for a doorbell, a
// Doorbell. A Console polls the console's bootstrap every 3 s and turns what
// changed between two polls into motion and rings; a camera the console
// lost, or the third failed poll in a row, shows as a fault.
//
//   auto con = unifiprotect::NewConsole(client, saved, ids, logf);
//   con->Report = [&unit](const auto& err) { unit.Report(err); };
//   unit.Go(ctx, [con](platform::Context c) { con->Run(c); });
//
// Thread-safety: Run (with Poll) runs on the console's task; mu_ guards the
// last records, the failure count and the text last logged, and is never
// held during a request; the characteristics guard their own values and
// Home only reads them.
// Lifetime: the clock must outlive the console.
// Errors: NewConsole gives the numbering's; Poll the client's.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/poll.h"
#include "internal/drivers/unifiprotect/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::unifiprotect {

inline constexpr std::chrono::seconds kPollEvery{3};
// Failed polls in a row after which every camera shows a fault.
inline constexpr int kMissesShown = 3;

// A camera as saved in its console's entry.
struct Device {
  std::string ID{};        // "id"
  std::string Name{};      // "name", left out when empty
  std::string Mac{};       // "mac", left out when empty
  std::string Model{};     // "model", left out when empty
  std::string Firmware{};  // "firmware", left out when empty
  bool Doorbell = false;   // "doorbell", left out when false

  [[nodiscard]] static platform::Result<Device> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Device&, const Device&) = default;
};

// The Device saved for a bootstrap camera.
[[nodiscard]] Device Saved(const Camera& c);

struct HomeCamera {
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  unifiprotect::Device Device;
  std::shared_ptr<pellow::hap::Service> motion;
  std::shared_ptr<pellow::hap::Service> bell;  // null unless a doorbell
  std::int64_t rings = 0;                       // presses sent since start
};

// The accessory of one saved camera, numbered through ids.
[[nodiscard]] platform::Result<HomeCamera> newCamera(bridge::IDs& ids, const Device& d);

class Console;

// A console with one camera per saved device that has an ID, in order.
// logf may be empty; clock null means the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Console>> NewConsole(std::shared_ptr<Client> client,
                                                                    const std::vector<Device>& devices,
                                                                    bridge::IDs& ids, platform::LogFunc logf,
                                                                    platform::Clock* clock = nullptr);

class Console {
 public:
  class Key {
    Key() = default;
    friend platform::Result<std::shared_ptr<Console>> NewConsole(std::shared_ptr<Client>, const std::vector<Device>&,
                                                                 bridge::IDs&, platform::LogFunc, platform::Clock*);
  };
  Console(Key, std::shared_ptr<Client> client, platform::LogFunc logf, platform::Clock& clock);

  const std::shared_ptr<unifiprotect::Client> Client;
  std::vector<HomeCamera> Cameras;
  // Where each poll's result goes; set before Run. May be empty.
  driver::reportFunc Report;

  // One bootstrap read applied to the cameras; gives the read's error.
  [[nodiscard]] platform::Result<void> Poll(const platform::Context& ctx);
  // Polls at once and every 3 s until ctx ends.
  void Run(const platform::Context& ctx);

  // The bootstrap's cameras onto the accessories.
  void apply(const unifiprotect::Bootstrap& b);
  // Logs a poll's failure when its text is new.
  void note(const platform::Result<void>& r);

 private:
  // Fixed after construction.
  const platform::LogFunc logf_;
  platform::Clock& clock_;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, Camera> last_;
  int missed_ = 0;
  std::string logged_;
};

}  // namespace brivanta::drivers::unifiprotect
