#pragma once
// The watering runner: once an hour, at minute 35 in the controller's zone,
// a check fetches the forecast, decides the week (weather.h) and, with the
// controller held, sets its clock, rewrites program A and sets a one-day
// rain delay when rain is coming.
//
// Thread-safety: Run is one task; Check runs on it. The fields are set
// before Run.
// Lifetime: Target and HTTP, when set, must outlive Run.
// Errors: a check's error is logged by Run ("...; the controller keeps its
// last schedule", or the water-is-running line for ErrZoneRunning).
#include <chrono>
#include <functional>
#include <string>

#include "internal/irrigation/policy.h"
#include "internal/irrigation/program.h"
#include "internal/irrigation/weather.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/tz.h"

namespace brivanta::irrigation {

// What the runner asks of the controller it holds.
class Schedule {
 public:
  virtual ~Schedule() = default;
  [[nodiscard]] virtual std::pair<bool, std::optional<platform::Error>> Configure(const platform::Context& ctx,
                                                                                 const Program& p,
                                                                                 const std::string& backup,
                                                                                 bool apply,
                                                                                 const platform::LogFunc& logf) = 0;
  [[nodiscard]] virtual platform::Result<int> RainDelay(const platform::Context& ctx) = 0;
  [[nodiscard]] virtual platform::Result<void> SetRainDelay(const platform::Context& ctx, int days) = 0;
  // now's wall clock is now plus offset.
  [[nodiscard]] virtual platform::Result<void> SyncClock(const platform::Context& ctx,
                                                         std::chrono::system_clock::time_point now,
                                                         std::chrono::seconds offset, bool apply,
                                                         const platform::LogFunc& logf) = 0;
};

// The controller to maintain: runs f with it held, or refuses (such as with
// rainbird's ErrZoneRunning, which isRunning tells).
class Target {
 public:
  virtual ~Target() = default;
  [[nodiscard]] virtual platform::Result<void> Maintain(const platform::Context& ctx,
                                                        const std::function<platform::Result<void>(Schedule&)>& f) = 0;
  [[nodiscard]] virtual bool isRunning(const platform::Error& err) const = 0;
};

// The next minute 35 strictly after t, in loc.
[[nodiscard]] std::chrono::system_clock::time_point Next(std::chrono::system_clock::time_point t,
                                                         const platform::Location& loc);

struct Runner {
  irrigation::Policy Policy;
  platform::Location Loc;
  irrigation::Target* Target = nullptr;
  std::string Backup;
  const platform::http::Client* HTTP = nullptr;
  std::string WeatherBase = weatherBase();
  platform::LogFunc Logf;
  platform::Clock* Now = nullptr;  // none: the system clock

  void Run(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> Check(const platform::Context& ctx);

 private:
  platform::Clock& clock() { return Now != nullptr ? *Now : platform::SystemClock(); }
  void logf(const std::string& line) {
    if (Logf) Logf(line);
  }
};

}  // namespace brivanta::irrigation
