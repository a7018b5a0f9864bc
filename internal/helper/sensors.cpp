/*
 * Computes a reading and a yes/no for each configured sensor and serves the settings behind them.
 * On a pass, DeriveLocked takes the stored record, lets runLocked combine the source values with
 * the history in runs_, and queues the results for the sensor's two clusters. A settings write
 * goes through SetSensor, which checks and stores the record, drops that history and forces a
 * pass. runs_ is touched only while a Change on the core exists.
 */
#include "internal/helper/sensors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/helper/layout.h"
#include "internal/helper/localtime.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

constexpr tandrel::dm::DeviceType kSensorTemperatureType{0x0302, 2};
constexpr std::int64_t kSensorBound = 100000000;  // ±1,000,000.00
constexpr std::int64_t kMostMinutes = 10080;      // a week
constexpr std::int64_t kLastFunction = 8;

double hours(Time::duration d) { return std::chrono::duration<double, std::ratio<3600>>(d).count(); }

// Thresholds are stored in hundredths, so the bound of 100000000 is the 1,000,000 named in the
// message.
platform::Result<void> checkSensor(const Sensor& s) {
  if (auto r = parseSources(s.Sources); !r) return platform::Fail(r.error());
  if (s.Function < 0 || s.Function > kLastFunction) {
    return platform::Fail(platform::Errorf("function is 0 to {}", kLastFunction));
  }
  if (s.Threshold < -kSensorBound || s.Threshold > kSensorBound || s.Minutes < 0 || s.Minutes > kMostMinutes) {
    return platform::Fail(platform::Errorf("threshold is within ±1,000,000, minutes 0 to {}", kMostMinutes));
  }
  return {};
}

// Needs at least one value, or it divides by zero; runLocked calls it only once its all flag has
// ruled out an empty list.
double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

// Sensor n lives at eps_[n - 1]. The contact starts true, which is also what DeriveLocked sets for
// a no.
SensorKind::SensorKind(Core& core, const sourceValues& values, derivedPass& pass)
    : core_(core), values_(values), pass_(pass) {
  for (std::int64_t n = 1; n <= core_.Cfg().Sensors; ++n) {
    eps_.push_back(endpoints{std::make_shared<cluster::TemperatureMeasurement>(), cluster::NewBooleanState(true),
                             std::make_shared<settings>(*this, n)});
  }
  pass.Join(*this);
}

// known and yes are cleared on each run, so an early return leaves the sensor without a reading
// and with a no. Sources that don't parse are treated as no sources.
void SensorKind::runLocked(Change& c, const helper::Sensor& s, sensorRun& run, Time now) const {
  auto parsed = parseSources(s.Sources);
  const std::vector<sourceAlts> sources = parsed ? std::move(*parsed) : std::vector<sourceAlts>{};
  std::vector<double> values;
  for (const sourceAlts& alts : sources) {
    if (const auto [known, v] = values_.ValueLocked(c, alts, now); known) values.push_back(v);
  }
  const bool all = !sources.empty() && values.size() == sources.size();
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
      // A gap in any source throws the history away, so a rate is never measured across it.
      if (!all || s.Minutes <= 0) {
        run.samples.clear();
        return;
      }
      const double now_mean = mean(values);
      // Added before old samples are dropped: its age is zero, so the loop can't empty the list
      // and front() below stays valid.
      run.samples.push_back(sample{now, now_mean});
      while (!run.samples.empty() && now - run.samples.front().at > window) run.samples.pop_front();
      // Too little history for a rate yet.
      if (now - run.samples.front().at < window / 2) return;
      // With 60 minutes set, 20.0 measured 45 minutes ago and 21.5 now give 1.5 / 0.75 = 2.0 per
      // hour. The check above ensures a span of at least half the window, so the divisor isn't
      // zero.
      const double rate = (now_mean - run.samples.front().v) / hours(now - run.samples.front().at);
      reading(rate);
      // A fall reads as a negative rate but is compared with its sign turned: a threshold of 200
      // means falling by 2 or more per hour.
      run.yes = s.Function == 4 ? rate >= threshold : -rate >= threshold;
      return;
    }
    case 6: {
      const Time midnight = startOfDay(now, core_.Cfg().Location);
      if (run.onDay != midnight) {
        run.onDay = midnight;
        run.onSecs = 0;
        // Time on across midnight counts from 00:00.
        if (run.lastAt < midnight) run.lastAt = midnight;
      }
      // Only the first source counts here, and an unknown one counts as off rather than clearing
      // the total.
      const auto [known, v] = values_.ValueLocked(c, sources.front(), now);
      // The time since the previous run is credited to the state seen then, so this must come
      // before lastAt and lastOn are replaced. On at 23:50 and run again at 00:10 adds 600
      // seconds, since lastAt was moved to midnight.
      if (run.lastOn && run.lastAt != Time{}) run.onSecs += std::chrono::duration<double>(now - run.lastAt).count();
      run.lastAt = now;
      run.lastOn = known && v != 0;  // NaN counts as on
      reading(run.onSecs / 3600);
      // Compared with Minutes, not Threshold: 90 minutes is 5400 seconds, which reads as 1.5
      // hours.
      run.yes = run.onSecs >= static_cast<double>(s.Minutes) * 60;
      return;
    }
    case 7:
    case 8: {
      if (!all) {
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
      // Set only when the condition starts to hold, so the wait runs from there: below the
      // threshold since 12:00 with 10 minutes set turns to yes at the first run from 12:10 on.
      if (run.since == Time{}) run.since = now;
      run.yes = now - run.since >= window;
      return;
    }
    default:
      return;
  }
}

void SensorKind::DeriveLocked(Change& c, Time now) {
  for (std::int64_t n = 1; n <= core_.Cfg().Sensors; ++n) {
    const helper::Sensor rec = storedOr(c.State().Sensors, n);
    sensorRun& run = runs_[n];
    runLocked(c, rec, run, now);
    // run.value can still hold an older result when known is false, so NaN is published in its
    // place.
    const double celsius = run.known ? run.value : std::numeric_limits<double>::quiet_NaN();
    c.Then([ep = eps_[n - 1], celsius, yes = run.yes] {
      ep.value->SetCelsius(celsius);
      ep.yes->Set(!yes);
    });
  }
}

helper::Sensor SensorKind::SensorSettings(std::int64_t n) { return core_.Stored(&State::Sensors, n); }

platform::Result<void> SensorKind::SetSensor(std::int64_t n,
                                             const std::function<platform::Result<void>(helper::Sensor&)>& change) {
  if (n < 1 || n > core_.Cfg().Sensors) return platform::Fail(platform::Errorf("no made-up sensor {}", n));
  platform::Result<void> saved;
  {
    Change c(core_);
    helper::Sensor rec = storedOr(c.State().Sensors, n);
    // Works on a copy, so a refusal here or in checkSensor leaves the stored record and the
    // history as they were.
    if (auto r = change(rec); !r) return r;
    if (auto r = checkSensor(rec); !r) return r;
    c.State().Sensors[n] = rec;
    c.Save();
    // Samples, time on and the wait start over with any setting.
    runs_[n] = sensorRun{};
    pass_.ForceLocked(c, core_.Now());
    // Kept rather than returned at once, so the changed attributes are reported even when saving
    // fails.
    saved = c.Done();
  }
  eps_[n - 1].set->Changed({0x1F, 0x20, 0x21, 0x22, 0x23});
  return saved;
}

std::pair<bool, double> SensorKind::SensorReading(std::int64_t n) {
  Change c(core_);
  auto it = runs_.find(n);
  if (it == runs_.end()) return {false, 0};
  return {it->second.known, it->second.value};
}

platform::Result<void> SensorKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Sensors; ++n) {
    const endpoints& ep = eps_[n - 1];
    // Two endpoints a sensor: 1102 and 1103 for the first, 1106 and 1107 for the third. Manifest
    // restates this as 1102 and 2, so both places must change together.
    const std::int64_t first = 1100 + 2 * n;
    if (auto r = add(endpoint(first, {kSensorTemperatureType, kBridgedNode}, 1),
                     {Core::NewIdentify(), ep.value, core_.Info("Sensor", n), ep.set});
        !r) {
      return r;
    }
    if (auto r = add(endpoint(first + 1, {kContactSensor}, first), {Core::NewIdentify(), ep.yes}); !r) return r;
  }
  return {};
}

ManifestKind SensorKind::Manifest() const {
  using S = ManifestSetting;
  return {"sensor", "Brivanta Sensor", "Made-up sensors", core_.Cfg().Sensors, 49, "-sensors", 1102, 2,
          {manifestPart("value", 0, "temperature"), manifestPart("yes", 1, "contact", "open")},
          {S{.Role = "sources", .Attribute = 31, .Type = "sources", .MaxBytes = 600},
           S{.Role = "function", .Attribute = 32, .Type = "uint", .Max = kLastFunction},
           S{.Role = "threshold", .Attribute = 33, .Type = "int", .Min = -kSensorBound, .Max = kSensorBound,
             .Scale = 100},
           S{.Role = "minutes", .Attribute = 34, .Type = "uint", .Max = kMostMinutes, .Unit = "min"},
           S{.Role = "reading", .Attribute = 35, .Type = "int", .Min = -kSensorBound, .Max = kSensorBound,
             .Scale = 100, .ReadOnly = true}}};
}

const dm::Info& SensorKind::SettingsInfo() const {
  static const dm::Info info =
      settingsInfo({rwSetting(0x001F), rwSetting(0x0020), rwSetting(0x0021), rwSetting(0x0022), roSetting(0x0023)});
  return info;
}

platform::Result<void> SensorKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w,
                                               tlv::Tag tag) {
  const helper::Sensor s = SensorSettings(n);
  switch (attribute) {
    case 0x1F: w.String(tag, s.Sources); return {};
    case 0x20: w.Uint(tag, static_cast<std::uint64_t>(s.Function)); return {};
    case 0x21: w.Int(tag, s.Threshold); return {};
    case 0x22: w.Uint(tag, static_cast<std::uint64_t>(s.Minutes)); return {};
    case 0x23: {
      const auto [known, value] = SensorReading(n);
      if (!known) {
        w.Null(tag);
        return {};
      }
      // A reading of 21.456 is sent as 2146; the clamp matches the range that the manifest
      // announces.
      w.Int(tag, static_cast<std::int64_t>(std::round(std::clamp(value * 100, -1e8, 1e8))));
      return {};
    }
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> SensorKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute == 0x1F) {
    auto text = cluster::WriteString(v, 600);
    if (!text) return platform::Fail(text.error());
    return asConstraint(SetSensor(n, [t = *text](helper::Sensor& s) -> platform::Result<void> {
      s.Sources = t;
      return {};
    }));
  }
  if (attribute < 0x20 || attribute > 0x22) return settingsStatus(im::Status::kUnsupportedWrite);
  // writeInt accepts negatives down to the same bound, so a function of -1 passes here and is
  // refused by checkSensor.
  auto x = writeInt(v, attribute == 0x20 ? kLastFunction : attribute == 0x21 ? kSensorBound : kMostMinutes);
  if (!x) return platform::Fail(x.error());
  return asConstraint(SetSensor(n, [attribute, x = *x](helper::Sensor& s) -> platform::Result<void> {
    (attribute == 0x20 ? s.Function : attribute == 0x21 ? s.Threshold : s.Minutes) = x;
    return {};
  }));
}

}  // namespace brivanta::helper
