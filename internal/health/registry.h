#pragma once
// Registry supervises the units of work that the HomeKit bridge runs for
// device makers (see Driver): drivers Add their units, the web page shows List
// and restarts units by name.
//
//   health::Registry reg({.Logf = logger.Func()});
//   health::Driver& d = reg.Add("acme", "Hub 1", {&lamp1, &lamp2});
//
// Thread-safety: every method may be called from any task. The registry lock
// guards only the list and is never held together with a unit's lock.
// Lifetime: units are never removed; references from Add stay valid as long
// as the registry. The destructor waits for every task the units started, so
// end the contexts given to Driver::Go first. The clock must outlive the
// registry.
// Errors: Restart gives errNoSuchDriver when no unit of that name can be
// restarted, otherwise the join of the units' errors.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "internal/health/driver.h"
#include "internal/health/status.h"
#include "platform/task_group.h"
#include "pellow/hap/accessory.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"

namespace brivanta::health {

// The pause after a unit's nth crash: 10 s, 30 s, 60 s, then 300 s from the
// fourth on.
inline constexpr std::array<std::chrono::seconds, 4> kCrashPauses{
    std::chrono::seconds(10), std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(300)};
// How long Restart waits for the old run to end before it answers.
inline constexpr std::chrono::seconds kRestartWait{15};

class Registry {
 public:
  struct Options {
    // Where the registry's lines go; empty means nothing is logged.
    platform::LogFunc Logf{};
    // The source of every time stamp, and how crash pauses and Restart's
    // wait pass; none for platform::SystemClock(). A test passes a fake
    // clock so that no pause takes real time.
    platform::Clock* clock = nullptr;
    // The kinds (drivers' names) whose units report no polls: their Status
    // says so (Polls false).
    std::vector<std::string> Unpolled{};
  };

  Registry();
  explicit Registry(Options o);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  // Adds a unit: state "starting", Devices = accs.size(), Since = now, Polls
  // unless its kind is one of Options::Unpolled.
  // Requires: no accessory pointer is null.
  Driver& Add(std::string kind, std::string name, std::vector<pellow::hap::Accessory*> accs = {});

  // Every unit's Status in the order of Add.
  [[nodiscard]] std::vector<Status> List() const;

  // Restarts, one after the other, every unit whose label is exactly name.
  [[nodiscard]] platform::Result<void> Restart(std::string_view name);

 private:
  friend class Driver;

  [[nodiscard]] std::chrono::system_clock::time_point now() const;
  [[nodiscard]] bool wait(const platform::Context& ctx, std::chrono::steady_clock::duration d) const;
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) const {
    if (opts_.Logf) opts_.Logf(fmt::format(f, std::forward<Args>(args)...));
  }

  // Fixed after construction.
  const Options opts_;
  platform::Clock& clock_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::unique_ptr<Driver>> drivers_;

  // Every task of every unit; declared last so that it is waited for before
  // the units it refers to are destroyed.
  platform::TaskGroup tasks_;
};

// List of a registry that may be missing (no bridge running): empty then.
[[nodiscard]] std::vector<Status> List(const Registry* r);

}  // namespace brivanta::health
