#pragma once
// What the clusters with countdowns and transitions (Identify, On/Off, Level
// Control, Color Control, Valve Control, Door Lock) share for their timers:
// the clock they were given or the system's, and timer actions that reach the
// cluster only while it lives.
//
// Thread-safety: a Stop may race with the timer's action, so every action
// also checks that it is still the current one (clusters keep a generation).
// Lifetime: an action must not outlive what it captures; clusters capture a
// weak pointer to themselves.
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace tandrel::cluster {

// The clock a cluster was given; unset: platform::SystemClock().
[[nodiscard]] inline platform::Clock& clockOf(platform::Clock* c) {
  return c != nullptr ? *c : platform::SystemClock();
}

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
