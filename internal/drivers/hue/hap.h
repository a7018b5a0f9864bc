#pragma once
// The fade switches: each configured fade appears in Home as a switch.
// Switching it on starts the fade on its lamps, switching it off stops it,
// and the switch goes off by itself when the fade ends. A fade with a time of
// day (At) is meant to be started by a Home automation; when Home misses the
// start, the watch starts it late, as long as the start is no older than the
// fade's catch-up span. A fade that was running when the program stopped is
// carried on by the next Run. Home also sees the colour drift (and may change
// it), when the running fade started and how long a run lasts.
//
// Device knows nothing of the bridge: it is given a RunFunc that runs the fade
// on the lamps and, optionally, a ConfirmFunc for the follow-up 20 s after
// Home's off. Runner and Confirmer make both from hue.json's Config.
//
// Thread-safety: a Device may be used from any task; the HomeKit server's
// connection tasks write to it while its own tasks (the watch, one run per
// active run, one follow-up per Home's off) run. The run and confirm
// functions are never called under the Device's lock. Runner's and
// Confirmer's functions may run on several tasks at once.
// Lifetime: NewDevice gives a shared Device; Run keeps it alive until Run's
// context ends (with a context that never ends, until the process ends), so
// the caller need not hold it. Dropping the last reference stops its run and
// waits for its tasks; a run stopped that way keeps its start, as when the
// program stops. The clock and the IDs provider must outlive the Device.
// The accessory's write handlers hold the Device weakly: a write to a Device
// that is gone is refused as busy.
// Errors: NewDevice fails when the accessory's numbers cannot be saved
// (the IDs provider's error). A write to On before Run is refused with the
// HAP status -70403 (busy), and so is one whose run gets no task (the switch
// stays off and no start is kept); a failed save of the run's start fails the
// write.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/bridge/ids.h"
#include "internal/drivers/hue/config.h"
#include "internal/drivers/hue/light/fade.h"
#include "internal/drivers/hue/light/hue.h"
#include "internal/drivers/hue/light/light.h"
#include "internal/drivers/hue/light/slog.h"
#include "internal/drivers/hue/light/transport.h"
#include "pellow/hap/accessory.h"
#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"
#include "platform/tz.h"

namespace brivanta::drivers::hue {

// The HomeKit bridge's stable numbering and kept integer settings.
using IDs = bridge::IDs;

// Runs the fade on the lamps until it ends or ctx ends. elapsed: the time
// since the ramp's start (the run's start less LeadIn; negative while the
// lead-in is ahead); resumed: carried on after a restart more than two minutes
// in; wander: the live colour-drift strength (0 to 0.1).
using RunFunc = std::function<platform::Result<void>(const platform::Context& ctx, std::chrono::nanoseconds elapsed,
                                                     bool resumed, std::function<double()> wander)>;
// The follow-up after Home's off: whether the room-wide off was sent again.
using ConfirmFunc = std::function<platform::Result<bool>(const platform::Context& ctx)>;

// The three custom characteristics of a fade switch.
// The drift percentage (0 to 100), read, write and notify.
[[nodiscard]] std::shared_ptr<pellow::hap::Characteristic> Drift(std::int64_t percentage);
// The active run's start in Unix seconds (0: none), read and notify.
[[nodiscard]] std::shared_ptr<pellow::hap::Characteristic> Started();
// A run's length in whole seconds, read only.
[[nodiscard]] std::shared_ptr<pellow::hap::Characteristic> Length(std::chrono::nanoseconds window);

class Device : public std::enable_shared_from_this<Device> {
 public:
  // Made by NewDevice only.
  struct Key {};
  Device(Key, std::string key, const Fade& fade, IDs& ids, RunFunc run, platform::LogFunc logf,
         platform::Clock& clock);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // What the bridge publishes. Fixed after NewDevice.
  std::shared_ptr<pellow::hap::Accessory> Accessory;
  // The follow-up after Home's off; empty: none. Set before Run.
  ConfirmFunc Confirm;
  // The zone At is read in; the default is the system's local zone. Set
  // before Run.
  platform::Location Loc;

  // Starts the device: the catch-up watch (with At), and the resume of a run
  // that was active when the program stopped. Returns at once. Call once.
  void Run(const platform::Context& ctx);

  // "hue:" + bridge id + ":fade:" + the fade's name.
  [[nodiscard]] const std::string& key() const { return key_; }
  // The live wander strength handed to every run: drift / 100 × 0.1.
  [[nodiscard]] double wander() const;

 private:
  friend platform::Result<std::shared_ptr<Device>> NewDevice(std::string_view bridgeID, IDs& ids, RunFunc run,
                                                             platform::LogFunc logf, const Fade& fade,
                                                             platform::Clock* clock);
  using WallTime = platform::Clock::WallTime;

  [[nodiscard]] platform::Result<void> set(bool on);
  [[nodiscard]] platform::Result<void> setDrift(std::int64_t pct);
  // Whether the run's task started; when not, the switch is left off.
  [[nodiscard]] bool beginLocked(WallTime start, bool byHome);
  // After a start that didn't happen: the kept start cleared and the last
  // run's time put back.
  void unkeepLocked(std::int64_t ranBefore);
  void finish(std::uint64_t gen, const platform::Context& runCtx, const platform::Result<void>& res);
  void confirmSoonLocked(std::uint64_t gen);
  void watch(const platform::Context& ctx);
  void catchUp();
  [[nodiscard]] std::optional<std::int64_t> keptStart();
  [[nodiscard]] platform::Result<void> keepStart(std::int64_t unix);
  // The kept start (Unix seconds, 0: none) and, when given, the last run's
  // time (seconds since 2025), in one save of the settings.
  [[nodiscard]] platform::Result<void> keep(std::int64_t unix, std::optional<std::int64_t> ran2025);
  void keepRan(WallTime t);
  [[nodiscard]] std::optional<WallTime> ranAt();
  void log(std::string_view line) const;

  // Fixed after construction.
  const std::string key_;
  const Fade fade_;
  IDs& ids_;
  const RunFunc run_;
  const platform::LogFunc logf_;
  platform::Clock& clock_;
  std::shared_ptr<pellow::hap::Characteristic> on_, drift_, started_;

  std::atomic<std::int64_t> driftPct_{0};

  std::mutex mu_;
  // Guarded by mu_.
  std::optional<platform::Context> parent_;
  platform::CancelFunc cancel_;  // the active run's; empty: none active
  std::uint64_t gen_ = 0;
  WallTime active_{};
  platform::Context life_ = platform::Context::Background();  // ends with the parent or the Device
  platform::CancelFunc endLife_;

  platform::TaskGroup tasks_;  // last: destroyed first, waiting for every task
};

// The switch of one configured fade, keyed under the bridge id; its
// accessory and service numbers come from ids. logf may be empty (nothing is
// logged); clock null: the system clock.
[[nodiscard]] platform::Result<std::shared_ptr<Device>> NewDevice(std::string_view bridgeID, IDs& ids, RunFunc run,
                                                                  platform::LogFunc logf, const Fade& fade,
                                                                  platform::Clock* clock = nullptr);

// How Runner's and Confirmer's functions reach the bridge.
struct BridgeOptions {
  // Every request goes through it when set; else through each client's own.
  std::shared_ptr<const light::BridgeTransport> transport{};
  // Where the bridge's certificate is pinned (light::PinFileIn of the bridge
  // folder); empty: per client, in memory.
  std::string pinFile{};
  // The waits' clock (between attempts, pauses of a group, the engine);
  // null: the system's.
  platform::Clock* clock = nullptr;
};

// The run function of fade: checks the bridge (three tries, 5 s apart; a
// wrong bridge is not retried), resolves the fade's light to a bulb or a
// zone's group, and runs the engine's fade from where it stands. Each run has
// its own bridge client. log carries the fade's name.
[[nodiscard]] RunFunc Runner(const Config& cfg, const Fade& fade, light::Slog log, BridgeOptions opts = {});
// The follow-up of fade: for a zone with a grouped light that the bridge
// reports off, the room-wide off once more; (false, none) for a bulb, a zone
// without a grouped light or a zone that is on again.
[[nodiscard]] ConfirmFunc Confirmer(const Config& cfg, const Fade& fade, light::Slog log, BridgeOptions opts = {});

// The parts of the runner.
// The bridge check and the lamp resolution: the lamp (or group) the fade
// drives. Errors: the client's, "%w: %s is %s, hue.json expects %s" with
// ErrWrongBridge, "light %q: %w" for a zone that can't be read.
[[nodiscard]] platform::Result<std::shared_ptr<const light::Light>> prepare(const platform::Context& ctx,
                                                                            const light::Hue& client,
                                                                            const Config& cfg, const light::Slog& log,
                                                                            const Fade& fade,
                                                                            platform::Clock* clock = nullptr);
// The lamp resolution alone.
[[nodiscard]] platform::Result<std::shared_ptr<const light::Light>> lamp(const platform::Context& ctx,
                                                                         const light::Hue& client, const Config& cfg,
                                                                         const light::Slog& log, const Fade& fade,
                                                                         platform::Clock* clock = nullptr);
// The engine's fade for the configured one, over lamp.
[[nodiscard]] light::Fade fadeFor(std::shared_ptr<const light::Light> lamp, const light::Slog& log, const Fade& fade);

}  // namespace brivanta::drivers::hue
