#pragma once
// The clock and the one-shot timer that clusters with countdowns and
// transitions (Identify, On/Off, Level Control, Color Control, Valve Control,
// Door Lock) take as replaceable members, so tests drive time by hand.
//
// Thread-safety: the platform forms may be called from any task; a Stop may
// race with the timer's action, so every action also checks that it is still
// the current one (clusters keep a generation or compare handles).
// Lifetime: an action must not outlive what it captures; clusters capture a
// weak pointer to themselves.
#include <chrono>
#include <functional>
#include <memory>

namespace tandrel::cluster {

using Clock = std::function<std::chrono::steady_clock::time_point()>;
// Stops a started timer; true when its action will not run.
using StopFunc = std::function<bool()>;
// Starts a one-shot timer that runs action once after d.
using AfterFunc = std::function<StopFunc(std::chrono::nanoseconds d, std::function<void()> action)>;

// steady_clock::now.
[[nodiscard]] Clock platformClock();
// platform::AfterFunc on the program's timer task.
[[nodiscard]] AfterFunc platformAfter();

// A timer action that runs fn on self only while self lives: through a weak
// pointer when a shared_ptr owns self (as the registry's clusters are owned),
// else directly, in which case self's destructor must stop its timers first.
// Requires: self is alive when bound is called.
template <typename T, typename F>
[[nodiscard]] std::function<void()> bound(T* self, F fn) {
  std::weak_ptr<T> w = self->weak_from_this();
  if (w.expired()) return [self, fn] { fn(*self); };
  return [w, fn] {
    if (auto s = w.lock()) fn(*s);
  };
}

}  // namespace tandrel::cluster
