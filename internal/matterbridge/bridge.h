#pragma once
// Bridge shows HomeKit services as bridged devices of the program's Matter
// node and keeps the two in step. HomeKit is the master copy: Sync copies
// what the drivers report on their characteristics to the Matter clusters;
// a controller's change on a cluster is written to the characteristic
// through the characteristic's own write handler by a write task of that
// device (one at a time per device), and a failed write puts the cluster
// back to HomeKit's value. A device with a write in flight is not copied
// from HomeKit until its task has ended, so a change is never undone by a
// copy of the old value.
//
//   auto b = Bridge::New(dir, cfg, sources, logf, {.Vendors = vendors});
//   (void)(*b)->Add(addEndpoint, 1, groups);
//   tasks.Go("matter bridge", [b = *b, ctx] { b->Run(ctx); });
//
// Thread-safety: Add is called once, before Run; Sync and Run from one task;
// the cluster callbacks from any task. One lock guards the set of devices
// with a write in flight, their pending requests and the colour last seen;
// it is taken before any cluster's or characteristic's own lock, and write
// handlers, SetValue and cluster setters are called without it.
// Lifetime: made shared by New. The node's clusters reach the bridge through
// a weak pointer, so they may outlive it; the destructor waits for the write
// tasks.
// Errors: New gives "matter: two devices are both <key>: give each bridge its
// own name" and the errors of matter-ids.json; Add "matter endpoint <n>
// (<key>): <cause>".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/matterbridge/config.h"
#include "internal/matterbridge/device.h"
#include "internal/matterbridge/source.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"
#include "tandrel/dm/cluster.h"
#include "tandrel/dm/node.h"

namespace brivanta::matterbridge {

// How often Run copies HomeKit's values to Matter.
inline constexpr std::chrono::milliseconds kSyncEvery{500};

struct Options {
  // Driver name to the maker's name each bridged device shows; a driver
  // without a row shows none.
  std::map<std::string, std::string> Vendors;
  // Time of Run's passes and of the clusters' timers; unset: the system's.
  // It must outlive the bridge and its clusters.
  platform::Clock* Clock = nullptr;
  // Starts a write task; unset: a task of the bridge's own. The function must
  // not run the task before Go returns.
  std::function<void(std::function<void()>)> Go;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using AddFunc = std::function<platform::Result<void>(const tandrel::dm::Endpoint&,
                                                       std::vector<std::shared_ptr<tandrel::dm::Cluster>>)>;
  // Makes an endpoint's Groups cluster; identifying tells whether that
  // endpoint is identifying itself right now.
  using GroupsFunc = std::function<std::shared_ptr<tandrel::dm::Cluster>(std::function<bool()> identifying)>;

  // Builds a device for every service the bridge shows of the sources whose
  // driver cfg lists, gives each its endpoint from dir/matter-ids.json (new
  // numbers are saved there before New returns) and its identity. Adds
  // nothing to the node.
  [[nodiscard]] static platform::Result<std::shared_ptr<Bridge>> New(const std::filesystem::path& dir,
                                                                    const Config& cfg, std::vector<Source> sources,
                                                                    platform::LogFunc logf, Options opts = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds every device's endpoint under parent through add, in endpoint order;
  // the first refusal ends Add (the endpoints added before it stay).
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, std::uint16_t parent, const GroupsFunc& groups);
  // One pass copying HomeKit's values to Matter.
  void Sync();
  // Sync every kSyncEvery, the first one kSyncEvery after the call, until
  // ctx ends; then the write tasks in flight finish and no new one starts.
  void Run(const platform::Context& ctx);

  // The devices in endpoint order.
  [[nodiscard]] const std::vector<std::unique_ptr<device>>& Devices() const { return devices_; }
  // Whether the device has a write in flight.
  [[nodiscard]] bool Writing(const device& d);

 private:
  // One HomeKit write: the characteristic, the value and what it does.
  struct step {
    CharPtr c;
    pellow::hap::Input value;
    std::string what;
  };

  Bridge(platform::LogFunc logf, Options opts);
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    if (logf_) logf_(fmt::format(f, std::forward<Args>(args)...));
  }
  // False when the task could not be started.
  bool go(std::function<void()> task);
  void wire(device& d);

  // Matter to HomeKit (write.cpp).
  void changed(device& d);
  [[nodiscard]] std::optional<step> nextLocked(device& d);
  [[nodiscard]] std::optional<step> nextColor(device& d);
  [[nodiscard]] std::optional<step> nextValve(device& d);
  [[nodiscard]] std::optional<step> nextThermostat(device& d);
  void write(device& d);
  void lockRequest(device& d, std::int64_t target);
  void writeLock(device& d);
  [[nodiscard]] platform::Result<pellow::hap::Value> writeHK(device& d, const step& s);
  void revert(device& d, const step& s);
  void clearLocked(device& d);

  // HomeKit to Matter (sync.cpp).
  void copyTemp(device& d);
  void copyHumidity(device& d);
  void copyValve(device& d);
  void settleValve(device& d);
  void copyLock(device& d);
  void copyThermostat(device& d);
  void copyColor(device& d);

  // Fixed after construction.
  platform::LogFunc logf_;
  Options opts_;
  platform::Clock* clock_;
  std::vector<std::unique_ptr<device>> devices_;

  std::mutex mu_;
  std::set<device*> writing_;  // guarded by mu_

  // The write tasks; last, so they end before anything they use goes.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::matterbridge
