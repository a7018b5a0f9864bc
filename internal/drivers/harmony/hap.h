#pragma once
// One Harmony Hub in Home: an accessory with a Switch per activity. Turning a
// switch on starts its activity; turning the running activity's switch off
// turns everything off ("-1"). The device keeps one session with the hub
// open, learns the running activity from it and from the hub's
// notifications, keeps exactly that activity's switch on, and opens a new
// session 15 s after the last one ended.
//
//   auto dev = harmony::NewDevice(client, id, domain, id, name, activities, ids, logf);
//   (*dev)->Report = unit.Report;
//   (*dev)->Run(ctx);
//
// Thread-safety: Run on one task; Home's writes and the reader's Set on
// others. mu_ guards the hub's values, the session and the running activity
// and is never held while talking to the hub.
// Errors: "harmony: the hub isn't connected" for a write without a session;
// the session's errors (client.h) fail the write, and end a session.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/harmony/client.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::bridge {
class IDs;
}

namespace brivanta::drivers::harmony {

// The pause between sessions and the ping interval within one.
inline constexpr auto kRetry = std::chrono::seconds(15);
inline constexpr auto kPingEvery = std::chrono::seconds(50);

class Device;

// The device for one saved hub; clock null: the system's.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(Client c, const std::string& remoteID,
                                                                  const std::string& domain,
                                                                  const std::string& hubID, const std::string& name,
                                                                  const std::vector<Activity>& activities,
                                                                  bridge::IDs& ids, platform::LogFunc logf,
                                                                  platform::Clock* clock = nullptr);

class Device {
 public:
  Device(Client c, Hub hub, platform::LogFunc logf, platform::Clock* clock);

  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // Told none when a session is up and the session's error when it ends.
  std::function<void(const std::optional<platform::Error>&)> Report;

  // Sessions until ctx ends.
  void Run(const platform::Context& ctx);
  // Makes that activity the running one on every switch.
  void Set(const std::string& activityID);

  // The hub's values as kept (provisioned when the saved entry lacked them).
  [[nodiscard]] Hub hub();
  [[nodiscard]] std::string current();

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(Client, const std::string&, const std::string&,
                                                             const std::string&, const std::string&,
                                                             const std::vector<Activity>&, bridge::IDs&,
                                                             platform::LogFunc, platform::Clock*);
  [[nodiscard]] platform::Result<void> write(const std::string& activityID, bool on);
  [[nodiscard]] platform::Result<void> session(const platform::Context& ctx);

  // Fixed after construction.
  const Client c_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  std::map<std::string, std::shared_ptr<pellow::hap::Characteristic>> on_;

  std::mutex mu_;
  Hub hub_;                           // guarded by mu_
  std::shared_ptr<Session> s_;        // guarded by mu_: none while not connected
  std::string current_ = kOff;        // guarded by mu_
};

}  // namespace brivanta::drivers::harmony
