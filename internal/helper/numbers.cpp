#include "internal/helper/numbers.h"

#include <algorithm>

#include "internal/helper/layout.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

constexpr std::int64_t kNumberBound = 1000000;
constexpr std::size_t kUnitBytes = 16;

}  // namespace

NumberKind::NumberKind(Core& core) : core_(core) {
  Change c(core_);
  for (std::int64_t n = 1; n <= core_.Cfg().Numbers; ++n) {
    helper::Number rec = defaultNumber();
    if (auto it = c.State().Numbers.find(n); it != c.State().Numbers.end()) {
      rec = it->second;
      const std::int64_t level = std::clamp<std::int64_t>(rec.Level, 1, 254);
      // The clamped level reaches the state file with the next save.
      if (level != rec.Level) it->second.Level = rec.Level = level;
    }
    endpoints ep;
    ep.on = cluster::NewOnOff(rec.On);
    ep.level = cluster::NewLevelControl(ep.on, static_cast<std::uint8_t>(rec.Level));
    ep.set = std::make_shared<settings>(*this, n);
    eps_.push_back(std::move(ep));
  }
}

helper::Number NumberKind::Number(std::int64_t n) { return core_.Stored(&State::Numbers, n, defaultNumber()); }

platform::Result<void> NumberKind::update(std::int64_t n,
                                          const std::function<platform::Result<void>(helper::Number&)>& change) {
  if (n < 1 || n > core_.Cfg().Numbers) return platform::Fail(platform::Errorf("no number {}", n));
  Change c(core_);
  auto& numbers = c.State().Numbers;
  auto it = numbers.find(n);
  helper::Number rec = it == numbers.end() ? defaultNumber() : it->second;
  if (auto r = change(rec); !r) return r;
  if (it == numbers.end() || rec != it->second) {
    numbers[n] = rec;
    c.Save();
  }
  return c.Done();
}

void NumberKind::setOn(std::int64_t n, bool on) {
  (void)update(n, [on](helper::Number& rec) -> platform::Result<void> {
    rec.On = on;
    return {};
  });
}

void NumberKind::setLevel(std::int64_t n, std::uint8_t level) {
  const Time now = core_.Now();
  auto r = update(n, [this, n, level, now](helper::Number& rec) -> platform::Result<void> {
    if (rec.Level != level) changedAt_[n] = now;
    rec.Level = level;
    return {};
  });
  // The level is the light's own: it stands even when the save failed.
  if (r || platform::Is(r.error(), ErrNotSaved)) eps_[n - 1].set->Changed({0x000B});
}

platform::Result<void> NumberKind::SetNumberRange(std::int64_t n, std::int64_t min, std::int64_t max,
                                                  const std::string& unit) {
  if (min < -kNumberBound || max > kNumberBound || min >= max) {
    return platform::Fail(platform::Errorf("min and max are -{} to {}, min below max", kNumberBound, kNumberBound));
  }
  if (unit.size() > kUnitBytes) return platform::Fail(platform::Errorf("unit is over {} bytes", kUnitBytes));
  const Time now = core_.Now();
  auto r = update(n, [this, n, min, max, &unit, now](helper::Number& rec) -> platform::Result<void> {
    if (rec.Min != min || rec.Max != max) changedAt_[n] = now;
    rec.Min = min;
    rec.Max = max;
    rec.Unit = unit;
    return {};
  });
  // An unsaved change is made all the same (the saver retries it), so it is
  // reported; the caller is told it was not saved.
  if (!r && !platform::Is(r.error(), ErrNotSaved)) return r;
  eps_[n - 1].set->Changed({0x0008, 0x0009, 0x000A, 0x000B});
  return r;
}

std::tuple<Time, bool, double> NumberKind::ValueLocked(Change& c, std::int64_t n, double div) const {
  if (n < 1 || n > core_.Cfg().Numbers) return {Time{}, false, 0};
  const helper::Number rec = storedOr(c.State().Numbers, n, defaultNumber());
  auto at = changedAt_.find(n);
  return {at == changedAt_.end() ? Time{} : at->second, true, static_cast<double>(rec.Value()) / div};
}

platform::Result<void> NumberKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Numbers; ++n) {
    endpoints& ep = eps_[n - 1];
    if (auto r = add(endpoint(400 + n, {kDimmableLight, kBridgedNode}, 1),
                     core_.WithIdentify(true, {ep.on, ep.level, core_.Info("Number", n), ep.set}));
        !r) {
      return r;
    }
    ep.on->OnChange = [this, n](bool on) { setOn(n, on); };
    ep.level->OnChange = [this, n](std::uint8_t level) { setLevel(n, level); };
  }
  return {};
}

ManifestKind NumberKind::Manifest() const {
  using S = ManifestSetting;
  return {"number", "Brivanta Number", "Numbers", core_.Cfg().Numbers, 49, "-numbers", 401, 1,
          {manifestPart("on", 0, "power"), manifestPart("level", 0, "brightness")},
          {S{.Role = "min", .Attribute = 8, .Type = "int", .Min = -kNumberBound, .Max = kNumberBound},
           S{.Role = "max", .Attribute = 9, .Type = "int", .Min = -kNumberBound, .Max = kNumberBound},
           S{.Role = "unit", .Attribute = 10, .Type = "string", .MaxBytes = 16},
           S{.Role = "value", .Attribute = 11, .Type = "int", .Min = -kNumberBound, .Max = kNumberBound,
             .ReadOnly = true}}};
}

const dm::Info& NumberKind::SettingsInfo() const {
  static const dm::Info info =
      settingsInfo({rwSetting(0x0008), rwSetting(0x0009), rwSetting(0x000A), roSetting(0x000B)});
  return info;
}

platform::Result<void> NumberKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  const helper::Number rec = Number(n);
  switch (attribute) {
    case 0x0008: w.Int(tag, rec.Min); return {};
    case 0x0009: w.Int(tag, rec.Max); return {};
    case 0x000A: w.String(tag, rec.Unit); return {};
    case 0x000B: w.Int(tag, rec.Value()); return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> NumberKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  const helper::Number rec = Number(n);
  if (attribute == 0x000A) {
    auto unit = cluster::WriteString(v, 16);
    if (!unit) return platform::Fail(unit.error());
    return asFailure(SetNumberRange(n, rec.Min, rec.Max, *unit));
  }
  auto x = writeInt(v, kNumberBound);
  if (!x) return platform::Fail(x.error());
  const std::int64_t min = attribute == 0x0008 ? *x : rec.Min;
  const std::int64_t max = attribute == 0x0009 ? *x : rec.Max;
  if (min >= max) return settingsStatus(im::Status::kConstraintError);
  return asFailure(SetNumberRange(n, min, max, rec.Unit));
}

}  // namespace brivanta::helper
