#pragma once
// Bulb turns a light a driver can switch, dim and colour into one HomeKit
// lightbulb accessory. The driver supplies a Backend; the bulb builds the
// accessory (information service, lightbulb service numbered from the
// bridge's block for the light), gathers HomeKit's writes for 30 ms into one
// Apply, polls the light's State every Poll to keep HomeKit in step (except
// for 3 s after a write, so HomeKit keeps what the user just set), retries a
// failed Apply once after 1 s merged with newer writes, and gives lights with
// both brightness and colour temperature adaptive lighting, whose schedule
// the Store keeps across restarts.
//
//   auto bulb = lights::Bulb::New(key, name, "Hue lamp", backend, store, caps, ids, logf);
//   bulb->Report = [&](const std::optional<platform::Error>& err) { acc.SetReachable(!err); };
//   tasks.Go(name, [&] { bulb->Run(ctx); });   // tasks: the owner's platform::TaskGroup
//
// Log lines begin with the light's name: "<name>: <error>" for a failed
// Apply, "<name>: adaptive lighting carried on from before the restart",
// "<name>: keeping adaptive lighting: <error>", and the controller's lines as
// "<name>: adaptive lighting: ...".
//
// Thread-safety: the characteristics' write hooks may be called from any
// task; Run runs on one task. Report and Poll are set before Run. The bulb's
// lock is taken before a characteristic's lock, never after; backend calls,
// Report and log lines run without it, and so does SetValue except where a
// poll mirrors the light (then under it, so that a write recorded meanwhile
// is never overwritten with the older state).
// Lifetime: the backend and the store (which may be null) must outlive the
// bulb; IDs are used in New only. The characteristics' hooks point back into
// the bulb, so the bulb must outlive the serving of its Accessory, and Run
// must have returned before it is destroyed.
// Errors: none of its own; the backend's are logged, reported and retried.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/lights/backend.h"
#include "internal/lights/store.h"
#include "pellow/adaptive/controller.h"
#include "pellow/hap/chars.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/log.h"

namespace brivanta::lights {

// The name of the IID block a bulb's lightbulb service is numbered from,
// inside the bridge's numbers for the bulb's key.
inline constexpr std::string_view kBulbBlock = "bulb";

class Bulb {
 public:
  // Builds the accessory. logf may be empty. clock is the clock of the quiet
  // window, the retry and adaptive lighting; tests give their own, which
  // must outlive the bulb.
  [[nodiscard]] static std::unique_ptr<Bulb> New(std::string key, std::string name, std::string model,
                                                 Backend& backend, Store* store, Caps caps, IDs& ids,
                                                 platform::LogFunc logf,
                                                 platform::Clock& clock = platform::SystemClock());
  Bulb(const Bulb&) = delete;
  Bulb& operator=(const Bulb&) = delete;

  // The bulb's loop: polls, pushes gathered writes, and runs adaptive
  // lighting on a task of its own; returns when ctx ends.
  void Run(const platform::Context& ctx);

  const std::shared_ptr<pellow::hap::Accessory> Accessory;
  // Called with the outcome of every State and Apply call; may be empty.
  std::function<void(const std::optional<platform::Error>& err)> Report;
  // Poll interval; 0 or negative means 10 s.
  std::chrono::nanoseconds Poll{0};

 private:
  Bulb(std::string key, std::string name, Backend& backend, Store* store, Caps caps, platform::LogFunc logf,
       platform::Clock& clock);
  // Now on both of the clock's times.
  [[nodiscard]] pellow::adaptive::Instant now() const;

  void build(std::string model, IDs& ids);
  void hook();
  void manual();
  void setColor(double v, bool isHue);
  void change(const std::function<void(Change&)>& mutate);
  void follow(std::int64_t mired);
  void push(const platform::Context& ctx);
  void read(const platform::Context& ctx);
  void report(const std::optional<platform::Error>& err) const;

  // Fixed after construction.
  const std::string key_;
  const std::string name_;
  Backend& backend_;
  Store* const store_;
  const platform::LogFunc logf_;  // never empty
  const Caps caps_;
  platform::Clock& clock_;
  pellow::hap::CharPtr on_, bri_, ct_, hue_, sat_;  // null where the light lacks them
  std::unique_ptr<pellow::adaptive::Controller> al_;
  // Shared with the retry timer, which may fire after the bulb is gone.
  const std::shared_ptr<platform::Chan<bool>> kick_ = std::make_shared<platform::Chan<bool>>(1);

  std::mutex mu_;
  // Guarded by mu_.
  Change pending_;
  pellow::adaptive::Instant quiet_{};  // until then, polled state is not copied into HomeKit
  bool retrying_ = false;              // pending_ carries the one retry of a failed change
  platform::Clock::Timer retry_;       // kicks the loop for that retry
};

}  // namespace brivanta::lights
