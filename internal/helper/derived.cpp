// Comparisons and made-up sensors: contact sensors and readings that the
// helper computes from value sources (numbers and the outside temperature),
// and the pass over them that runs at most every 10 seconds.
#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"
#include "internal/helper/layout.h"
#include "internal/helper/localtime.h"

namespace brivanta::helper {
namespace {

namespace cluster = tandrel::cluster;
using namespace std::chrono_literals;

constexpr tandrel::dm::DeviceType kTemperatureSensor{0x0302, 2};
constexpr std::int64_t kHundredths = 100000000;  // ±1,000,000.00
constexpr std::int64_t kMostMinutes = 10080;     // a week
constexpr std::int64_t kLastFunction = 8;

// Keeps fractions: 30 minutes give 0.5, which the rate in sensorLocked divides by.
double hours(Time::duration d) { return std::chrono::duration<double, std::ratio<3600>>(d).count(); }

// Runs on the edited copy before SetCompare stores it. Offset and margin are in hundredths, so 250
// means 2.50.
platform::Result<void> checkCompare(const Compare& c) {
  for (const std::string* text : {&c.A, &c.B}) {
    if (auto r = parseSource(*text); !r) return platform::Fail(r.error());
  }
  if (c.Op < 0 || c.Op > 2) return platform::Fail("op is 0, 1 (above) or 2 (below)");
  if (c.Offset < -kHundredths || c.Offset > kHundredths || c.Margin < 0 || c.Margin > kHundredths) {
    return platform::Fail("offset and margin are within ±1,000,000");
  }
  return {};
}

// Threshold is in hundredths like a comparison's offset, while minutes are whole, up to 10080.
platform::Result<void> checkSensor(const Sensor& s) {
  if (auto r = parseSources(s.Sources); !r) return platform::Fail(r.error());
  if (s.Function < 0 || s.Function > kLastFunction) {
    return platform::Fail(platform::Errorf("function is 0 to {}", kLastFunction));
  }
  if (s.Threshold < -kHundredths || s.Threshold > kHundredths || s.Minutes < 0 || s.Minutes > kMostMinutes) {
    return platform::Fail(platform::Errorf("threshold is within ±1,000,000, minutes 0 to {}", kMostMinutes));
  }
  return {};
}

// v must not be empty, or the division gives NaN; sensorLocked calls it only once every source has
// a value and there is at least one source.
double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

// Has to run before addDerived and deriveLocked, which index these vectors with n - 1. The yes
// contacts start closed, matching the later Set(!yes) for a condition that does not hold.
void Helper::newDerived() {
  if (cfg_.Weather == 1) {
    more_.weather = weatherEP{std::make_shared<cluster::TemperatureMeasurement>(), cluster::NewBooleanState(true),
                              cluster::NewBooleanState(true),
                              std::make_shared<settings>(*this, settingsKind::kWeather, 1)};
  }
  for (std::int64_t n = 1; n <= cfg_.Compares; ++n) {
    more_.compares.push_back(
        compareEP{cluster::NewBooleanState(true), std::make_shared<settings>(*this, settingsKind::kCompare, n)});
  }
  for (std::int64_t n = 1; n <= cfg_.Sensors; ++n) {
    more_.sensors.push_back(sensorEP{std::make_shared<cluster::TemperatureMeasurement>(),
                                     cluster::NewBooleanState(true),
                                     std::make_shared<settings>(*this, settingsKind::kSensor, n)});
  }
}

platform::Result<void> Helper::addDerived(const AddFunc& add) {
  if (more_.weather) {
    const weatherEP& ep = *more_.weather;
    if (auto r = add(endpoint(900, {kTemperatureSensor, kBridgedNode}, 1),
                     {newIdentify(), ep.temp, info("Weather", 1), ep.set});
        !r) {
      return r;
    }
    if (auto r = add(endpoint(901, {kContactSensor}, 900), {newIdentify(), ep.rain}); !r) return r;
    if (auto r = add(endpoint(902, {kContactSensor}, 900), {newIdentify(), ep.frost}); !r) return r;
  }
  for (std::int64_t n = 1; n <= cfg_.Compares; ++n) {
    const compareEP& ep = more_.compares[n - 1];
    if (auto r = add(endpoint(1000 + n, {kContactSensor, kBridgedNode}, 1),
                     {newIdentify(), ep.yes, info("Compare", n), ep.set});
        !r) {
      return r;
    }
  }
  for (std::int64_t n = 1; n <= cfg_.Sensors; ++n) {
    const sensorEP& ep = more_.sensors[n - 1];
    // Each sensor takes two numbers, the reading and then its contact: 1102 and 1103 for the
    // first, 1104 and 1105 for the second. Comparisons count up from 1001, and at most 49 of them
    // end at 1049, below this range.
    const std::int64_t first = 1100 + 2 * n;
    if (auto r = add(endpoint(first, {kTemperatureSensor, kBridgedNode}, 1),
                     {newIdentify(), ep.value, info("Sensor", n), ep.set});
        !r) {
      return r;
    }
    if (auto r = add(endpoint(first + 1, {kContactSensor}, first), {newIdentify(), ep.yes}); !r) return r;
  }
  return {};
}

std::tuple<Time, bool, double> Helper::oneValueLocked(const source& alt, Time now) const {
  if (alt.kind == "number") {
    // A number beyond the configured count is unknown here even if a record for it is still
    // stored.
    if (alt.n < 1 || alt.n > cfg_.Numbers) return {Time{}, false, 0};
    const helper::Number rec = storedOr(state_.Numbers, alt.n, defaultNumber());
    auto at = more_.numberAt.find(alt.n);
    // A number without a noted update is known but carries the zero time, so an alternative with a
    // later time wins over it. A value of 215 with a divisor of 10 reads as 21.5.
    return {at == more_.numberAt.end() ? Time{} : at->second, true, static_cast<double>(rec.Value()) / alt.div};
  }
  if (alt.kind == "weather") return weatherTempLocked(now);
  // The helper itself reads nothing from the home.
  return {Time{}, false, 0};
}

// An alternative updated at 10:05 beats one from 10:00 whatever their order in the list. The known
// flag is needed beside the time: a number with the zero time is not later than the starting value
// of at, and would otherwise be passed over.
std::pair<bool, double> Helper::valueLocked(const sourceAlts& alts, Time now) const {
  bool known = false;
  Time at{};
  double value = 0;
  for (const source& alt : alts) {
    const auto [t, ok, v] = oneValueLocked(alt, now);
    if (!ok) continue;
    // Among equally recent alternatives the first one wins.
    if (!known || t > at) {
      known = true;
      at = t;
      value = v;
    }
  }
  return {known, value};
}

// wasYes is the answer of the previous pass and makes the margin work. An unknown side gives
// false, so when the value returns it has to cross the full limit again.
bool Helper::compareLocked(const helper::Compare& c, bool wasYes, Time now) const {
  if (c.Op == 0) return false;
  auto as = parseSource(c.A);
  // Text that does not parse becomes an empty list of alternatives, which reads as unknown.
  const auto [aKnown, a] = valueLocked(as ? *as : sourceAlts{}, now);
  if (!aKnown) return false;
  double b = 0;
  // With B empty the offset alone is the limit: 2100 means 21.00.
  if (!c.B.empty()) {
    auto bs = parseSource(c.B);
    const auto [bKnown, bv] = valueLocked(bs ? *bs : sourceAlts{}, now);
    if (!bKnown) return false;
    b = bv;
  }
  const double t = b + static_cast<double>(c.Offset) / 100;
  const double m = static_cast<double>(c.Margin) / 100;
  // With B at 20, offset 100 and margin 50, t is 21 and m is 0.5: the answer turns true above 21
  // and stays true while A is above 20.5. This keeps a value wavering around the limit from
  // flipping the contact. Below works the other way round, true under 21 and held while under
  // 21.5.
  if (c.Op == 1) return wasYes ? a > t - m : a > t;
  if (c.Op == 2) return wasYes ? a < t + m : a < t;
  return false;
}

// Works out one sensor for this pass. run carries the samples, the time on and the start of a wait
// from pass to pass, so it must belong to this sensor and these settings.
void Helper::sensorLocked(const helper::Sensor& s, sensorRun& run, Time now) const {
  auto parsed = parseSources(s.Sources);
  const std::vector<sourceAlts> sources = parsed ? std::move(*parsed) : std::vector<sourceAlts>{};
  std::vector<double> values;
  for (const sourceAlts& alts : sources) {
    if (const auto [known, v] = valueLocked(alts, now); known) values.push_back(v);
  }
  // True only when each source gave a value; one unknown source is enough to withhold a mean, rate
  // or hold. Function 6 does not use it and looks at the first source alone.
  const bool all = !sources.empty() && values.size() == sources.size();
  // Cleared before any early return, so missing input shows as no reading and a false answer, not
  // as the last pass's result. run.value keeps its old number and means nothing while known is
  // false.
  run.known = false;
  run.yes = false;
  if (s.Function == 0 || sources.empty()) return;
  const double threshold = static_cast<double>(s.Threshold) / 100;
  const auto window = std::chrono::duration_cast<Time::duration>(std::chrono::minutes(s.Minutes));
  auto reading = [&run](double v) {
    run.value = v;
    run.known = true;
  };
  switch (s.Function) {
    case 1:
    case 2:
    case 3: {
      if (!all) return;
      const double v = s.Function == 1   ? mean(values)
                       : s.Function == 2 ? *std::min_element(values.begin(), values.end())
                                         : *std::max_element(values.begin(), values.end());
      reading(v);
      run.yes = v > threshold;
      return;
    }
    case 4:
    case 5: {
      if (!all || s.Minutes <= 0) {
        // A gap in the input drops the history, so a rate is not drawn across it.
        run.samples.clear();
        return;
      }
      const double now_mean = mean(values);
      // The sample just added has age 0 and survives the trimming below, so front() is valid
      // afterwards.
      run.samples.push_back(sample{now, now_mean});
      while (!run.samples.empty() && now - run.samples.front().at > window) run.samples.pop_front();
      // Too little history for a rate yet.
      if (now - run.samples.front().at < window / 2) return;
      // The wait of half a window also keeps the divisor above zero. With 60 minutes set, the
      // first rate comes after 30; a rise from 20 to 21 in that time gives 2 per hour.
      const double rate = (now_mean - run.samples.front().v) / hours(now - run.samples.front().at);
      reading(rate);
      // Function 5 looks for a fall: a rate of -2 meets a threshold of 150 (1.50), while the
      // reading itself keeps its minus sign.
      run.yes = s.Function == 4 ? rate >= threshold : -rate >= threshold;
      return;
    }
    case 6: {
      const Time midnight = startOfDay(now, cfg_.Location);
      if (run.onDay != midnight) {
        run.onDay = midnight;
        run.onSecs = 0;
        // Time on across midnight counts from 00:00.
        if (run.lastAt < midnight) run.lastAt = midnight;
      }
      const auto [known, v] = valueLocked(sources.front(), now);
      // The time since the last pass is credited by the state seen at its start, so this must come
      // before lastOn is updated. On at 10:00:00 and off at 10:00:10 adds 10 s. An unknown source
      // counts as off from the pass that saw it.
      if (run.lastOn && run.lastAt != Time{}) run.onSecs += std::chrono::duration<double>(now - run.lastAt).count();
      run.lastAt = now;
      run.lastOn = known && v != 0;  // NaN counts as on
      reading(run.onSecs / 3600);
      // The reading is in hours and the limit in minutes: 30 minutes are met at 1800 s, when the
      // reading is 0.5.
      run.yes = run.onSecs >= static_cast<double>(s.Minutes) * 60;
      return;
    }
    case 7:
    case 8: {
      if (!all) {
        // The zero time means that no wait is running. Both an unknown source and a condition that
        // stops holding restart the wait.
        run.since = Time{};
        return;
      }
      const double v = mean(values);
      reading(v);
      const bool holds = s.Function == 7 ? v < threshold : v > threshold;
      if (!holds) {
        run.since = Time{};
        return;
      }
      if (run.since == Time{}) run.since = now;
      // With 10 minutes set and the condition first seen at 10:00, the answer turns true at the
      // first pass from 10:10 on. With 0 minutes it is true in the same pass. The reading is given
      // during the wait as well.
      run.yes = now - run.since >= window;
      return;
    }
    default:
      return;
  }
}

// Returns the updates for the caller to run after releasing the lock. A pass sends every
// comparison and sensor, changed or not. A forced pass also restarts the 10 seconds.
Helper::Actions Helper::deriveLocked(Time now, Force forced) {
  if (forced == Force::kNo && now - more_.derivedAt < 10s) return {};
  more_.derivedAt = now;
  Actions acts = reportWeatherLocked(now);
  for (std::int64_t n = 1; n <= cfg_.Compares; ++n) {
    const helper::Compare rec = storedOr(state_.Compares, n);
    // The previous answer has to be read before the next line replaces it, since compareLocked
    // needs it for the margin.
    const bool yes = compareLocked(rec, more_.compareYes[n], now);
    more_.compareYes[n] = yes;
    // The contact reads open while the comparison holds.
    acts.push_back([c = more_.compares[n - 1].yes, yes] { c->Set(!yes); });
  }
  for (std::int64_t n = 1; n <= cfg_.Sensors; ++n) {
    const helper::Sensor rec = storedOr(state_.Sensors, n);
    sensorRun& run = more_.sensorRuns[n];
    sensorLocked(rec, run, now);
    // An unknown reading is passed on as NaN, so the stale number in run.value does not reach the
    // cluster.
    const double celsius = run.known ? run.value : std::numeric_limits<double>::quiet_NaN();
    acts.push_back([ep = more_.sensors[n - 1], celsius, yes = run.yes] {
      ep.value->SetCelsius(celsius);
      ep.yes->Set(!yes);
    });
  }
  return acts;
}

helper::Compare Helper::CompareSettings(std::int64_t n) {
  return readStored(state_.Compares, n);
}

platform::Result<void> Helper::SetCompare(std::int64_t n,
                                          const std::function<platform::Result<void>(helper::Compare&)>& change) {
  if (n < 1 || n > cfg_.Compares) return platform::Fail(platform::Errorf("no comparison {}", n));
  Actions acts;
  {
    std::lock_guard lock(mu_);
    const helper::Compare old = storedOr(state_.Compares, n);
    helper::Compare rec = old;
    // change runs on a copy with mu_ held, so it must not call methods that take the lock. Reading
    // and editing under one lock keeps concurrent edits from overwriting each other. If change or
    // the check fails, the stored record is untouched.
    if (auto r = change(rec); !r) return r;
    if (auto r = checkCompare(rec); !r) return r;
    state_.Compares[n] = rec;
    saveLocked();
    // The margin does not carry over to new settings.
    if (rec != old) more_.compareYes[n] = false;
    // Forced so that the new settings show at once instead of after up to 10 seconds; the other
    // derived accessories are worked out again with it.
    acts = deriveLocked(cfg_.Now(), Force::kYes);
  }
  run(acts);
  more_.compares[n - 1].set->Changed({0x1A, 0x1B, 0x1C, 0x1D, 0x1E});
  return {};
}

helper::Sensor Helper::SensorSettings(std::int64_t n) {
  return readStored(state_.Sensors, n);
}

// Follows the same steps as SetCompare, but any accepted call clears the run, even one that leaves
// the settings equal. A rate sensor therefore gives no reading until half its window has passed
// again.
platform::Result<void> Helper::SetSensor(std::int64_t n,
                                         const std::function<platform::Result<void>(helper::Sensor&)>& change) {
  if (n < 1 || n > cfg_.Sensors) return platform::Fail(platform::Errorf("no made-up sensor {}", n));
  Actions acts;
  {
    std::lock_guard lock(mu_);
    helper::Sensor rec = storedOr(state_.Sensors, n);
    if (auto r = change(rec); !r) return r;
    if (auto r = checkSensor(rec); !r) return r;
    state_.Sensors[n] = rec;
    saveLocked();
    // Samples, time on and the wait start over with any setting.
    more_.sensorRuns[n] = sensorRun{};
    acts = deriveLocked(cfg_.Now(), Force::kYes);
  }
  run(acts);
  more_.sensors[n - 1].set->Changed({0x1F, 0x20, 0x21, 0x22, 0x23});
  return {};
}

// Gives the result of the last pass without working it out anew. The value counts only when the
// first part is true; a sensor without a run yet gives false and 0.
std::pair<bool, double> Helper::SensorReading(std::int64_t n) {
  std::lock_guard lock(mu_);
  auto it = more_.sensorRuns.find(n);
  if (it == more_.sensorRuns.end()) return {false, 0};
  return {it->second.known, it->second.value};
}

}  // namespace brivanta::helper
