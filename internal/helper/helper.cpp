#include "internal/helper/helper.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "internal/helper/layout.h"
#include "platform/json.h"
#include "tandrel/cluster/basic_information.h"
#include "tandrel/cluster/identify.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace cluster = tandrel::cluster;

constexpr std::int64_t kMostOfEach = 49;
constexpr std::size_t kUniqueIDBytes = 16;


std::function<std::int64_t(std::int64_t)> plainIntN() {
  struct source {
    std::mutex mu;
    std::mt19937_64 gen{std::random_device{}()};
  };
  auto s = std::make_shared<source>();
  return [s](std::int64_t n) {
    std::lock_guard lock(s->mu);
    return static_cast<std::int64_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(s->gen));
  };
}

}  // namespace

Helper::Helper(Config cfg) : cfg_(std::move(cfg)) {}

Helper::~Helper() = default;

void Helper::run(const Actions& actions) {
  for (const Action& a : actions) a();
}

platform::Result<std::unique_ptr<Helper>> Helper::New(Config cfg) {
  for (std::int64_t c : {cfg.Timers, cfg.Alerts, cfg.Dates}) {
    if (c < 0 || c > kMostOfEach) return platform::Fail(platform::Errorf("helper: at most {} of each accessory", kMostOfEach));
  }
  if (auto r = cfg.CheckMore(); !r) return platform::Fail(platform::Wrap(r.error(), "helper"));
  if (cfg.StartedDelay <= std::chrono::nanoseconds::zero()) cfg.StartedDelay = std::chrono::seconds(60);
  if (cfg.UniqueID.size() > kUniqueIDBytes) return platform::Fail("helper: UniqueID is up to 16 bytes");
  if (cfg.AlertHold <= std::chrono::nanoseconds::zero()) cfg.AlertHold = std::chrono::seconds(10);
  if (!cfg.Logf) cfg.Logf = [](std::string_view) {};
  if (!cfg.Now) cfg.Now = [] { return std::chrono::system_clock::now(); };
  if (!cfg.IntN) cfg.IntN = plainIntN();

  std::optional<helper::State> given = std::move(cfg.State);
  cfg.State.reset();
  std::unique_ptr<Helper> h(new Helper(std::move(cfg)));
  // The helper keeps its own copy; the maps of the caller are never shared.
  if (given) h->state_ = std::move(*given);

  if (auto r = h->newMore(); !r) return platform::Fail(r.error());

  const Config& c = h->cfg_;
  for (std::int64_t n = 1; n <= c.Timers; ++n) {
    timerEP& ep = h->timers_.emplace_back();
    ep.start = cluster::NewOnOff(false);
    ep.done = std::make_shared<cluster::Switch>();
    ep.set = std::make_shared<settings>(*h, settingsKind::kTimer, n);
  }
  for (std::int64_t n = 1; n <= c.Alerts; ++n) {
    alertEP& ep = h->alerts_.emplace_back();
    ep.fire = cluster::NewOnOff(false);
    ep.sensor = cluster::NewBooleanState(true);
    ep.set = std::make_shared<settings>(*h, settingsKind::kAlert, n);
  }
  for (std::int64_t n = 1; n <= c.Dates; ++n) {
    h->dates_.push_back(cluster::NewBooleanState(false));
    h->dset_.push_back(std::make_shared<settings>(*h, settingsKind::kDates, n));
  }
  h->root_ = std::make_shared<settings>(*h, settingsKind::kRoot, 0);
  return h;
}

std::shared_ptr<cluster::Identify> Helper::newIdentify() { return std::make_shared<cluster::Identify>(); }

std::vector<std::shared_ptr<dm::Cluster>> Helper::withIdentify(bool groups,
                                                               std::vector<std::shared_ptr<dm::Cluster>> rest) {
  auto identify = newIdentify();
  std::vector<std::shared_ptr<dm::Cluster>> cs{identify};
  if (groups && cfg_.Groups) cs.push_back(cfg_.Groups([identify] { return identify->Identifying() > 0; }));
  cs.insert(cs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return cs;
}

std::shared_ptr<dm::Cluster> Helper::info(const char* kind, std::int64_t n) {
  return cluster::NewBridgedDeviceBasicInformation("Brivanta", fmt::format("Brivanta {}", kind),
                                                   fmt::format("{}-{}-{}", cfg_.UniqueID, kind, n),
                                                   fmt::format("Brivanta {} {}", kind, n));
}

platform::Result<void> Helper::Add(const AddFunc& add, Time now) {
  if (auto r = add(endpoint(1, {kAggregator}, 0), {root_}); !r) return r;

  for (std::int64_t n = 1; n <= cfg_.Timers; ++n) {
    timerEP& ep = timers_[n - 1];
    ep.start->OnChange = [this, n](bool on) { timerSwitch(n, on); };
    if (auto r = add(endpoint(100 + 2 * n, {kPlugIn, kBridgedNode}, 1),
                     withIdentify(true, {ep.start, info("Timer", n), ep.set}));
        !r) {
      return r;
    }
    if (auto r = add(endpoint(101 + 2 * n, {kGenericSwitch}, 100 + 2 * n), {newIdentify(), ep.done}); !r) return r;
  }
  for (std::int64_t n = 1; n <= cfg_.Alerts; ++n) {
    alertEP& ep = alerts_[n - 1];
    ep.fire->OnChange = [this, n](bool on) { alertSwitch(n, on); };
    ep.fire->OnCommand = [this, n](bool on) { alertCommand(n, on); };
    if (auto r = add(endpoint(200 + 2 * n, {kPlugIn, kBridgedNode}, 1),
                     withIdentify(true, {ep.fire, info("Alert", n), ep.set}));
        !r) {
      return r;
    }
    if (auto r = add(endpoint(201 + 2 * n, {kContactSensor}, 200 + 2 * n), {newIdentify(), ep.sensor}); !r) return r;
  }
  for (std::int64_t n = 1; n <= cfg_.Dates; ++n) {
    if (auto r = add(endpoint(300 + n, {kContactSensor, kBridgedNode}, 1),
                     {newIdentify(), dates_[n - 1], info("Dates", n), dset_[n - 1]});
        !r) {
      return r;
    }
  }
  if (auto r = addMore(add, now); !r) return r;

  // Stored running timers come back on; one whose number is gone is stopped.
  // A deadline that passed while the program was stopped ends at the first
  // tick.
  Actions acts;
  {
    std::lock_guard lock(mu_);
    bool stopped = false;
    for (auto& [n, t] : state_.Timers) {
      if (!t.Deadline) continue;
      if (!timerKnown(n)) {
        t.Deadline.reset();
        t.Stopped = true;
        stopped = true;
        continue;
      }
      acts.push_back([sw = timers_[n - 1].start] { sw->Set(true); });
    }
    if (stopped) saveLocked();
    for (std::int64_t n = 1; n <= cfg_.Dates; ++n) {
      Actions a = reportDates(n, now, Force::kYes);
      acts.insert(acts.end(), a.begin(), a.end());
    }
  }
  run(acts);
  return {};
}

helper::State Helper::copyLocked() const { return state_; }

void Helper::saveLocked() {
  if (cfg_.OnSave) cfg_.OnSave(copyLocked());
}

helper::State Helper::State() {
  std::lock_guard lock(mu_);
  return copyLocked();
}

helper::Snapshot Helper::Snapshot() {
  helper::Snapshot s;
  std::lock_guard lock(mu_);
  s.State = copyLocked();
  s.Counts = cfg_;
  for (auto& [n, hook] : s.State.Hooks) hook.Token.clear();
  // The home's location is the app's secret: the pages never show it.
  if (s.State.Weather) s.State.Weather->Latitude = s.State.Weather->Longitude = 0;
  const Time now = cfg_.Now();
  for (const auto& [n, t] : state_.Timers) {
    if (!t.Deadline || !timerKnown(n)) continue;
    helper::Running r;
    r.Timer = n;
    r.Label = t.Label;
    r.Deadline = *t.Deadline;
    if (t.Started) {
      const double secs = std::chrono::duration<double>(*t.Deadline - *t.Started).count();
      r.Seconds = static_cast<std::int64_t>(std::round(secs));  // halves away from zero
    } else {
      r.Seconds = t.Seconds;
    }
    r.Left = secondsLeft(*t.Deadline, now);
    s.Running.push_back(std::move(r));
  }
  std::sort(s.Running.begin(), s.Running.end(),
            [](const helper::Running& a, const helper::Running& b) { return a.Deadline < b.Deadline; });
  for (const auto& [n, end] : showing_) s.Showing.push_back(n);
  s.InRange = inRange_;
  return s;
}

}  // namespace brivanta::helper
