// The frame of the further kinds (numbers, modes, counters, the started
// button and web hooks): their creation, their endpoints and their share of
// the tick.
#include "internal/helper/helper.h"

#include "internal/helper/defaults.h"
#include "internal/helper/layout.h"
#include "tandrel/cluster/identify.h"

namespace brivanta::helper {
namespace {

namespace cluster = tandrel::cluster;

}  // namespace

platform::Result<void> Helper::newMore() {
  newDerived();
  for (std::int64_t n = 1; n <= cfg_.Numbers; ++n) {
    helper::Number rec = defaultNumber();
    if (auto it = state_.Numbers.find(n); it != state_.Numbers.end()) {
      rec = it->second;
      const std::int64_t level = std::clamp<std::int64_t>(rec.Level, 1, 254);
      // The clamped level reaches the state file with the next save.
      if (level != rec.Level) it->second.Level = rec.Level = level;
    }
    numberEP ep;
    ep.on = cluster::NewOnOff(rec.On);
    ep.level = cluster::NewLevelControl(ep.on, static_cast<std::uint8_t>(rec.Level));
    ep.set = std::make_shared<settings>(*this, settingsKind::kNumber, n);
    more_.numbers.push_back(std::move(ep));
  }
  for (std::int64_t n = 1; n <= cfg_.Modes; ++n) {
    std::int64_t current = 0;
    if (auto it = state_.Modes.find(n); it != state_.Modes.end()) {
      if (it->second.Current < 0 || it->second.Current > 8) it->second.Current = 0;
      current = it->second.Current;
    }
    modeEP ep;
    ep.set = std::make_shared<settings>(*this, settingsKind::kMode, n);
    for (std::int64_t k = 1; k <= 8; ++k) ep.states.push_back(cluster::NewOnOff(k == current));
    more_.modes.push_back(std::move(ep));
  }
  for (std::int64_t n = 1; n <= cfg_.Counters; ++n) {
    more_.counters.push_back(counterEP{cluster::NewOnOff(false), cluster::NewBooleanState(true),
                                       cluster::NewOnOff(false),
                                       std::make_shared<settings>(*this, settingsKind::kCounter, n)});
  }
  if (cfg_.Started == 1) more_.started = std::make_shared<cluster::Switch>();
  bool tokens = false;
  for (std::int64_t n = 1; n <= cfg_.Hooks; ++n) {
    more_.hooks.push_back(
        hookEP{std::make_shared<cluster::Switch>(), std::make_shared<settings>(*this, settingsKind::kHook, n)});
    helper::Hook& hook = state_.Hooks[n];
    if (!hook.Token.empty()) continue;
    auto token = newToken();
    if (!token) return platform::Fail(token.error());
    hook = helper::Hook{*token, std::nullopt};
    tokens = true;
  }
  if (tokens) {
    std::lock_guard lock(mu_);
    saveLocked();
  }
  return {};
}

platform::Result<void> Helper::addMore(const AddFunc& add, Time start) {
  for (std::int64_t n = 1; n <= cfg_.Numbers; ++n) {
    numberEP& ep = more_.numbers[n - 1];
    if (auto r = add(endpoint(400 + n, {kDimmableLight, kBridgedNode}, 1),
                     withIdentify(true, {ep.on, ep.level, info("Number", n), ep.set}));
        !r) {
      return r;
    }
    ep.on->OnChange = [this, n](bool on) { setNumberOn(n, on); };
    ep.level->OnChange = [this, n](std::uint8_t level) { setNumberLevel(n, level); };
  }
  for (std::int64_t n = 1; n <= cfg_.Modes; ++n) {
    modeEP& ep = more_.modes[n - 1];
    const std::int64_t first = 500 + 10 * n;
    for (std::int64_t k = 1; k <= 8; ++k) {
      auto r = k == 1 ? add(endpoint(first, {kPlugIn, kBridgedNode}, 1),
                            withIdentify(true, {ep.states[0], info("Mode", n), ep.set}))
                      : add(endpoint(first + k - 1, {kPlugIn}, first), withIdentify(true, {ep.states[k - 1]}));
      if (!r) return r;
      ep.states[k - 1]->OnChange = [this, n, k](bool on) { modeSwitch(n, k, on); };
    }
  }
  for (std::int64_t n = 1; n <= cfg_.Counters; ++n) {
    counterEP& ep = more_.counters[n - 1];
    const std::int64_t first = 600 + 4 * n;
    if (auto r = add(endpoint(first, {kPlugIn, kBridgedNode}, 1),
                     withIdentify(true, {ep.count, info("Counter", n), ep.set}));
        !r) {
      return r;
    }
    if (auto r = add(endpoint(first + 1, {kContactSensor}, first), withIdentify(false, {ep.reached})); !r) return r;
    if (auto r = add(endpoint(first + 2, {kPlugIn}, first), withIdentify(true, {ep.reset})); !r) return r;
    // Both switches act as buttons: only turning on counts; the tick turns
    // them off again.
    ep.count->OnChange = [this, n](bool on) {
      if (on) CountPress(n, cfg_.Now());
    };
    ep.reset->OnChange = [this, n](bool on) {
      if (on) ResetCounter(n);
    };
  }
  if (more_.started) {
    if (auto r = add(endpoint(700, {kGenericSwitch, kBridgedNode}, 1),
                     withIdentify(false, {more_.started, info("Started", 1)}));
        !r) {
      return r;
    }
    std::lock_guard lock(mu_);
    more_.startAt = start + std::chrono::duration_cast<Time::duration>(cfg_.StartedDelay);
  }
  for (std::int64_t n = 1; n <= cfg_.Hooks; ++n) {
    hookEP& ep = more_.hooks[n - 1];
    if (auto r = add(endpoint(800 + n, {kGenericSwitch, kBridgedNode}, 1),
                     withIdentify(false, {ep.button, info("Hook", n), ep.set}));
        !r) {
      return r;
    }
  }
  return addDerived(add);
}

Helper::Actions Helper::tickMoreLocked(Time now) {
  Actions acts;
  if (more_.startAt && now >= *more_.startAt) {
    more_.startAt.reset();
    acts.push_back([this] {
      logf("started: pressed");
      more_.started->Press();
    });
  }
  for (std::int64_t n = 1; n <= cfg_.Counters; ++n) {
    Actions a = reportCounterLocked(n, now);
    acts.insert(acts.end(), a.begin(), a.end());
    // The count and reset switches behave as buttons.
    acts.push_back([count = more_.counters[n - 1].count, reset = more_.counters[n - 1].reset] {
      if (count->On()) count->Set(false);
      if (reset->On()) reset->Set(false);
    });
  }
  Actions derived = deriveLocked(now, Force::kNo);
  acts.insert(acts.end(), derived.begin(), derived.end());
  return acts;
}

}  // namespace brivanta::helper
