// The run loop of a Ring account and the updates that turn Ring's device
// list and the hubs' records into Home's values.
#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/inventory.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::ring {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;

namespace {

// A security panel's mode as the HomeKit security-system state.
std::int64_t panelState(const std::string& mode) {
  // Any other text, an empty one included, shows as 3, disarmed.
  if (mode == "all") return 1;
  if (mode == "some") return 0;
  return 3;
}

// A lock's state as Lock Current State: unlocked, locked, jammed, unknown.
std::int64_t lockState(const std::string& locked) {
  // An empty or unfamiliar text falls through to 3, unknown, and never passes for locked.
  if (locked == "unlocked") return 0;
  if (locked == "locked") return 1;
  if (locked == "jammed") return 2;
  return 3;
}

// Ends a cancel function when the scope ends, before the tasks it stops are
// waited for.
struct cancelOnExit {
  // Held by reference, so the cancel function must be declared before the guard and outlive it.
  platform::CancelFunc& cancel;
  ~cancelOnExit() { cancel(); }
};

}  // namespace

// Blocks until the parent context ends. Location sockets and push run as tasks beside it, while
// the device list is polled on the calling thread.
void Account::Run(const platform::Context& parent) {
  // Declared first so it is destroyed last: it waits for the socket and push
  // tasks, which the guard below has told to end. A restarted run so never
  // finds the last run's sockets still open.
  platform::TaskGroup group;
  auto [ctx, cancel] = platform::WithCancel(parent);
  const cancelOnExit guard{cancel};

  // The tasks hold plain pointers into locs; that works because the group waits for them before
  // Run returns.
  for (const auto& [id, loc] : locs) {
    (void)group.Go("ring location " + id, [l = loc.get(), ctx] { l->Run(ctx); });
  }
  bool cloud = false;
  std::vector<std::int64_t> ids;
  for (const Item& it : items) {
    // One item that isn't a hub kind is enough to need the device list. An account with only a
    // contact sensor never reads it.
    if (!hubKind(it.Kind)) cloud = true;
    // An id that isn't decimal goes into the list as 0.
    if (it.Kind == "camera" || it.Kind == "intercom") ids.push_back(decimalID(it.ID).value_or(0));
  }
  if (Push && !ids.empty()) {
    if (Push->Arm) Push->Arm();
    if (Push->Run) (void)group.Go("ring push", [run = Push->Run, ctx, ids] { run(ctx, ids); });
  }
  // With hub items only, the sockets do the work; Run just has to stay until it is cancelled, as
  // returning would stop them.
  if (!cloud) {
    ctx.Wait();
    return;
  }
  auto next = clock_.Now();
  while (!ctx.Done()) {
    auto r = PollCameras(ctx);
    // A read cut short by the cancel is no failure of Ring's, so it is neither logged nor
    // reported.
    if (!r && !ctx.Done()) logLine(fmt::format("ring cameras: {}", r.error()));
    if (Report && !ctx.Done()) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    // A ticker: a read that overran its slot is followed at once, and the
    // missed slots are dropped.
    next += kPollEvery;
    // With 20 s slots from 0, a read ending at 3 s is followed by one at 20 s. One ending at 45 s
    // is followed at once, and the next slot is then 65 s, not 40 s.
    if (const auto now = clock_.Now(); next < now) next = now;
    if (!clock_.SleepUntil(ctx, next)) break;
  }
}

Result<void> Account::PollCameras(const platform::Context& ctx) {
  // The request is made before mu is taken, so other users of the account don't wait on the
  // network.
  auto d = C->RingDevices(ctx);
  std::vector<std::string> lines;
  {
    std::lock_guard lk(mu);
    if (!d) {
      // Earlier misses leave camsOK as it was, so one or two failed reads don't turn the lights
      // off in Home; a good read starts the count again.
      if (++missed >= kMissedLimit) camsOK = false;
    } else {
      missed = 0;
      camsOK = true;
      for (const Camera& c : d->Cameras()) {
        const std::string id = std::to_string(c.ID);
        // Records are overwritten but not erased here: a camera absent from a later list keeps its
        // last one.
        cams[id] = c;
        const Health h = HealthOf(c);
        const std::string sum = h.Summary();
        if (sum.empty()) continue;
        auto [it, fresh] = health.try_emplace(id);
        // Compares the key, not the summary, so a signal going from -60 to -62 dBm within "good"
        // logs nothing, while -80 and "poor" gives a new line.
        if (!fresh && it->second == h.key()) continue;
        it->second = h.key();
        lines.push_back(fmt::format("ring camera {} ({}): {}", c.Description, id, sum));
      }
      for (const Chime& c : d->Chimes) chimeData[std::to_string(c.ID)] = c;
      for (const Camera& c : d->Intercoms()) intercomData[std::to_string(c.ID)] = c;
    }
  }
  for (const std::string& l : lines) logLine(l);
  // Comes before Update() so that it works with the modes just read; after a failed device list
  // the modes aren't asked for.
  if (d) pollModes(ctx);
  // Runs after a failed read too, since camsOK may just have changed and pending writes may have
  // run out.
  Update();
  if (!d) return Fail(d.error());
  return {};
}

void Account::Update() {
  const auto now = clock_.Now();
  std::map<std::string, Camera> camsNow;
  std::map<std::string, want> wants;
  bool ok = false;
  {
    // Takes copies under the lock, so the characteristics below are set without holding it.
    std::lock_guard lk(mu);
    camsNow = cams;
    ok = camsOK;
    // A write whose time is up exactly now is already dropped, and Ring's own value shows again.
    std::erase_if(camWant, [now](const auto& e) { return e.second.until <= now; });
    wants = camWant;
  }
  for (const Item& it : items) {
    const std::string key = it.Key();
    auto s = svc.find(key);
    const ServicePtr main = s == svc.end() ? nullptr : s->second;
    if (it.Kind == "chime") {
      updateChime(it);
    } else if (it.Kind == "mode" || it.Kind == "intercom") {
      updateMore(now, it);
    } else if (it.Kind == "camera") {
      std::shared_ptr<CameraAccessory> acc;
      {
        std::lock_guard lk(mu);
        // The copied shared_ptr keeps the accessory alive through the update, which runs after the
        // lock is released.
        if (auto c = cameras.find(it.ID); c != cameras.end()) acc = c->second;
      }
      auto rec = camsNow.find(it.ID);
      if (acc && cameraUpdate && rec != camsNow.end()) cameraUpdate(*acc, ok, rec->second);
    } else if (it.Kind == "light" || it.Kind == "siren") {
      auto rec = camsNow.find(it.ID);
      if (rec == camsNow.end()) continue;
      const bool ring = it.Kind == "light" ? LightOn(rec->second) : SirenOn(rec->second);
      bool v = ring;
      // Kind and id together, such as "light:101", keep a camera's light and siren apart. This is
      // not the item's key, which here would be "ring:light:101".
      const std::string wish = it.Kind + ":" + it.ID;
      if (auto w = wants.find(wish); w != wants.end()) {
        v = w->second.on;
        // Ring now agrees with the write, so the wish has done its work. It is erased from camWant
        // itself, as wants is only a copy.
        if (ring == v) {
          std::lock_guard lk(mu);
          camWant.erase(wish);
        }
      }
      // Shows off when the list is out of date or the camera offline, even if Ring's last record
      // or a pending write says on.
      setChar(main, "25", v && ok && !Offline(rec->second));
    } else {
      updateHub(it, main);
    }
  }
}

void Account::updateHub(const Item& it, const ServicePtr& main) {
  Location* loc = LocationOf(it.Location);
  // Without a location, service or device record nothing is touched, and the values stay as they
  // were.
  if (loc == nullptr || !main) return;
  const auto d = loc->Device(it.ID);
  if (!d) return;
  const std::string key = it.Key();
  const bool fault = !loc->Online() || d->Tamper == "tamper";
  setChar(main, "77", fault ? 1 : 0);
  const bool faulted = d->Faulted.value_or(false);
  const std::string& k = it.Kind;
  if (k == "security-panel") {
    const std::int64_t target = panelState(d->Mode);
    setChar(main, "67", target);
    // An alarm changes only the current state: a panel in "all" that is triggered shows current 4
    // and target 1.
    setChar(main, "66", d->Triggered() ? 4 : target);
  } else if (k == "contact") {
    setChar(main, "6A", faulted ? 1 : 0);
  } else if (k == "motion") {
    setChar(main, "22", faulted || d->MotionStatus == "faulted");
  } else if (k == "flood") {
    // The flood record decides when there is one, even if it says dry; the general flag counts
    // only without it.
    setChar(main, "70", (d->Flood ? d->Flood->Faulted : faulted) ? 1 : 0);
    updateHubMore(*loc, fault, it, *d);
  } else if (k == "smoke" || k == "smoke-co") {
    setChar(main, "76", d->SmokeAlarm() ? 1 : 0);
    if (k == "smoke-co") {
      // The carbon monoxide service is kept apart under the same key, so it needs its own fault
      // value as well.
      if (auto c = co.find(key); c != co.end()) {
        setChar(c->second, "69", d->COAlarm() ? 1 : 0);
        setChar(c->second, "77", fault ? 1 : 0);
      }
    }
  } else if (k == "co") {
    setChar(main, "69", d->COAlarm() ? 1 : 0);
  } else if (k == "temperature") {
    // Without a reading the last temperature stays.
    if (d->Celsius) setChar(main, "11", *d->Celsius);
  } else if (k == "lock") {
    setChar(main, "1D", lockState(d->Locked));
    // The target knows only locked and unlocked. A jammed lock shows current 2 and keeps its last
    // target.
    if (auto t = main->Char("1E"); t && (d->Locked == "unlocked" || d->Locked == "locked")) {
      show(key, *t, d->Locked == "locked" ? 1 : 0);
    }
  } else if (k == "switch" || k == "dimmer") {
    if (auto on = main->Char("25")) show(key, *on, d->On.value_or(false));
    if (auto bri = main->Char("8"); bri && k == "dimmer" && d->Level) {
      // Turns a fraction into a percentage, rounding halves up: 0.375 gives 37.5, plus 0.5 is 38,
      // so 38.
      show(key, *bri, static_cast<std::int64_t>(std::floor(*d->Level * 100 + 0.5)));
    }
  } else {
    updateHubMore(*loc, fault, it, *d);
  }
  if (auto b = bat.find(key); b != bat.end()) {
    // Clamped, then cut to a whole number: 54.9 shows as 54 and 104.2 as 100. A missing reading
    // keeps the last level, while the low flag below is still set.
    if (d->Battery) setChar(b->second, "68", static_cast<std::int64_t>(std::clamp(*d->Battery, 0.0, 100.0)));
    setChar(b->second, "79", d->BatteryLow == "low" || d->BatteryLow == "critical" ? 1 : 0);
  }
}

}  // namespace brivanta::drivers::ring
