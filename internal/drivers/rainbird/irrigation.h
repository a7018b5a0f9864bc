#pragma once
// Watering by the weather for one saved Rain Bird controller: irrigation.json
// read at the bridge's start (loadIrrigation), the runner started over the
// chosen controller (startIrrigation), and the adapter that lends the
// controller to the runner under its operation lock.
//
// Thread-safety: startIrrigation runs on the bridge start-up's task; the
// runner is one task of its own.
// Lifetime: the controllers outlive the runner's task (the bridge's stop
// waits for it, a minute at most).
// Errors: loadIrrigation gives "irrigation.json: ..." for a file that does
// not decode, Validate's texts, "irrigation.json: no Rain Bird %s in
// accounts.json", "irrigation.json: %d Rain Birds; name one with \"serial\""
// and the time zone's error.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/rainbird/controller.h"
#include "internal/drivers/rainbird/start.h"
#include "internal/irrigation/runner.h"

namespace brivanta::drivers::rainbird {

struct irrigationSetup {
  irrigation::Policy Policy;
  std::string Serial;
  platform::Location Loc;
};

// None when the bridge folder has no irrigation.json.
[[nodiscard]] platform::Result<std::optional<irrigationSetup>> loadIrrigation(const std::string& dir,
                                                                              const std::string& tz,
                                                                              const std::vector<std::string>& serials);

// The runner's hold on a controller: its Maintain, with the client as the
// schedule.
class rainBird final : public irrigation::Target {
 public:
  explicit rainBird(std::shared_ptr<Controller> c) : c_(std::move(c)) {}
  [[nodiscard]] platform::Result<void> Maintain(
      const platform::Context& ctx, const std::function<platform::Result<void>(irrigation::Schedule&)>& f) override;
  [[nodiscard]] bool isRunning(const platform::Error& err) const override;

 private:
  std::shared_ptr<Controller> c_;
};

// What startIrrigation may be given besides the program's own: a clock and
// the forecast's address, for tests.
struct irrigationHooks {
  platform::Clock* Clock = nullptr;
  std::string WeatherBase;
};

// Starts the runner under ctx when irrigation.json asks for one; the done
// signal ends when it has stopped.
[[nodiscard]] irrigationDone startIrrigation(const platform::Context& ctx, const std::string& dir,
                                             const std::string& tz,
                                             const std::map<std::string, std::shared_ptr<rainbirdController>>& cs,
                                             const platform::LogFunc& logf, platform::TaskGroup& tasks,
                                             const irrigationHooks& hooks = {});

}  // namespace brivanta::drivers::rainbird
