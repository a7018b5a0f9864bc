#pragma once
// Controller gives one lightbulb adaptive lighting. It owns the light's three
// adaptive-lighting characteristics (supported transitions "144", transition
// control "143", active transition count "24B"), answers Home's reads and
// writes of them, and keeps the schedule Home sends. While a schedule runs it
// recomputes the colour temperature from the curve and the current
// brightness every UpdateInterval: it stores the value in the colour-
// temperature characteristic, sends events for it at most once per
// NotifyInterval, and hands it to its owner (Apply) to put on the lamp. It
// hands the running schedule to its owner to keep (Saved) and resumes it
// after a restart (Restore).
//
// The controller never watches the light's characteristics itself: its owner
// calls Disable when the user sets a colour or colour temperature by hand,
// Changed after a brightness change (or switching on while Active), and does
// not copy the lamp's reported colour into the characteristics while Active.
//
//   auto al = adaptive::Controller::New(bri, ct, &clock);
//   al->Supported->IID = h + 7; ...             // the owner numbers and adds them
//   al->Apply = [&](std::int64_t mired) { ... };
//   if (!kept.empty() && !al->Restore(kept)) clear(kept);
//   tasks.Go("adaptive", [&] { al->Run(ctx); });
//
// Thread-safety: Active, Changed, Disable, Restore and the characteristics'
// handlers may be called from any task; Run runs on one task. The public
// callbacks are set before Run starts and not changed afterwards; they are
// called without the controller's lock. The controller's lock is taken before
// a characteristic's own lock, never after.
// Lifetime: the owner keeps the Controller as long as the characteristics are
// served (their handlers point back into it) and Run has returned; the clock
// outlives the Controller.
// Errors: the control point's write fails with the HAP status -70410 (invalid
// value); Restore gives the record's JSON or Base64 error, a ParseControl
// error, ErrNoSchedule or ErrEnded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pellow/adaptive/format.h"
#include "pellow/hap/chars.h"
#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace pellow::adaptive {

extern const platform::Error ErrNoSchedule;  // "adaptive: no schedule kept"
extern const platform::Error ErrEnded;       // "adaptive: the kept schedule has ended"

// A moment on the wall clock and, while the program runs, on the monotonic
// clock. Time since a moment that has both is counted on the monotonic clock,
// so setting the wall clock does not move a running schedule; a moment read
// back from a record has only its wall time.
struct Instant {
  std::chrono::system_clock::time_point Wall;
  std::optional<std::chrono::steady_clock::time_point> Mono;
};
// The moment clock reads now, on both of its faces.
[[nodiscard]] Instant Now(platform::Clock& clock);
// now − then, on the monotonic clock when both have it.
[[nodiscard]] Duration Since(const Instant& now, const Instant& then);

class Controller {
 public:
  // Makes the three characteristics (without IIDs) for the light's brightness
  // and colour-temperature characteristics. clock is the clock schedules and
  // ticks run on; none: the system clock.
  [[nodiscard]] static std::unique_ptr<Controller> New(hap::CharPtr brightness, hap::CharPtr colorTemperature,
                                                       platform::Clock* clock = nullptr);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Fixed after New.
  const hap::CharPtr Brightness;        // adjusts the curve; a schedule's AdjustIID must be its IID
  const hap::CharPtr ColorTemperature;  // driven; a configuration's IID must be its IID
  const hap::CharPtr Supported;         // "144"
  const hap::CharPtr Control;           // "143"
  const hap::CharPtr Count;             // "24B": 1 while a schedule runs, else 0

  // Set by the owner before Run; each may be left empty.
  // Receives every computed colour temperature, in mired, on every tick that
  // has one, changed or not.
  std::function<void(std::int64_t mired)> Apply;
  // Receives the record to keep, or nothing to clear it.
  std::function<void(std::optional<std::string> record)> Saved;
  platform::LogFunc Logf;

  // Resumes a kept record {"control": <Base64 of the Update form>,
  // "received_ms": <receipt, Unix ms>} as it would be running now. Nothing is
  // kept or logged; Count becomes 1.
  [[nodiscard]] platform::Result<void> Restore(std::string_view record);

  // Ticks once at once and then every UpdateInterval (every hour while no
  // schedule runs, doing nothing), and at once after each wake-up; returns
  // when ctx ends.
  void Run(const platform::Context& ctx);

  [[nodiscard]] bool Active() const;
  // Asks the loop for a tick now; wake-ups that come before it runs are one.
  void Changed();
  // Ends adaptive lighting: Count 0, the record cleared, "adaptive lighting:
  // off". Nothing when no schedule runs.
  void Disable();

 private:
  Controller(hap::CharPtr brightness, hap::CharPtr colorTemperature, platform::Clock& clock);
  [[nodiscard]] static std::unique_ptr<Controller> make(hap::CharPtr brightness, hap::CharPtr colorTemperature,
                                                        platform::Clock& clock);

  // The control point's read value and write handling.
  [[nodiscard]] std::vector<std::uint8_t> status();
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> write(const hap::Value& v);

  void start(std::shared_ptr<const Schedule> s, const Instant& at, bool fromHome);
  // Ends s when it is still the running schedule.
  void disable(const Schedule* only);
  void save(const Schedule* s, const Instant& at);
  // One tick: the wait until the next, and the value to apply.
  struct tick {
    Duration wait;
    std::optional<std::int64_t> mired;
  };
  [[nodiscard]] tick next();
  [[nodiscard]] Duration step();
  void log(std::string_view line) const;

  // Fixed after construction.
  platform::Clock& clock_;
  platform::Chan<bool> wake_{1};

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<const Schedule> s_;  // none: inactive
  Instant received_{};
  std::optional<Instant> notified_;  // none after a new schedule
  std::int64_t last_ = 0;            // the value of the last event; kept across schedules
};

}  // namespace pellow::adaptive
