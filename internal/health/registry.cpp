/*
 * Keeps the units in the order they were added and passes status and restart calls on to them.
 * Both calls copy plain pointers under the list lock and use the units after releasing it, so a
 * slow restart doesn't block the list.
 */
#include "internal/health/registry.h"

#include <utility>

namespace brivanta::health {

Registry::Registry() : Registry(Options{}) {}

// Reads the clock from opts_, since o has been moved from by then; opts_ must stay declared before
// clock_.
Registry::Registry(Options o)
    : opts_(std::move(o)), clock_(opts_.clock ? *opts_.clock : platform::SystemClock()) {}

Registry::~Registry() {
  // The units' tasks refer to the units and to us.
  tasks_.Wait();
}

std::chrono::system_clock::time_point Registry::now() const { return clock_.Wall(); }

// True when the sleep ended with an error, false when the time passed in full.
bool Registry::wait(const platform::Context& ctx, std::chrono::steady_clock::duration d) const {
  return !clock_.Sleep(ctx, d);
}

Driver& Registry::Add(std::string kind, std::string name, std::vector<pellow::hap::Accessory*> accs) {
  auto d = std::make_unique<Driver>(Driver::Key(), *this, std::move(kind), std::move(name), std::move(accs));
  // Taken before the move; the unit stays at its heap address when the vector grows.
  Driver& ref = *d;
  std::lock_guard lk(mu_);
  drivers_.push_back(std::move(d));
  return ref;
}

std::vector<Status> Registry::List() const {
  std::vector<Driver*> units;
  {
    std::lock_guard lk(mu_);
    for (const auto& d : drivers_) units.push_back(d.get());
  }
  std::vector<Status> out;
  out.reserve(units.size());
  for (Driver* d : units) out.push_back(d->Status());
  return out;
}

platform::Result<void> Registry::Restart(std::string_view name) {
  std::vector<Driver*> units;
  {
    std::lock_guard lk(mu_);
    for (const auto& d : drivers_) {
      // The label is fixed, so reading it takes no unit lock.
      if (d->name_ == name) units.push_back(d.get());
    }
  }
  // Set once a unit restarts or fails for another reason than having nothing to restart; such
  // units are then passed over silently.
  bool kept = false;
  std::vector<platform::Error> errs;
  for (Driver* d : units) {
    auto r = d->Restart();
    if (r) {
      kept = true;
    } else if (!platform::Is(r.error(), errNoSuchDriver)) {
      kept = true;
      errs.push_back(r.error());
    }
  }
  if (!kept) return platform::Fail(errNoSuchDriver);
  if (errs.empty()) return {};
  return platform::Fail(platform::Error::Join(std::move(errs)));
}

std::vector<Status> List(const Registry* r) { return r ? r->List() : std::vector<Status>{}; }

}  // namespace brivanta::health
