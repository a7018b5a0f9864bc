#include "tandrel/cluster/thermostat.h"

#include <algorithm>

#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using dm::Privilege;

constexpr std::uint32_t kLocalTemperature = 0x0000, kAbsMinHeat = 0x0003, kAbsMaxHeat = 0x0004,
                        kAbsMinCool = 0x0005, kAbsMaxCool = 0x0006, kCoolingSetpoint = 0x0011,
                        kHeatingSetpoint = 0x0012, kControlSequence = 0x001B, kSystemMode = 0x001C,
                        kRunningState = 0x0029;


ThermostatConfig withDefaults(ThermostatConfig cfg) {
  if (cfg.MinHeat == 0) cfg.MinHeat = 700;
  if (cfg.MaxHeat == 0) cfg.MaxHeat = 3000;
  if (cfg.MinCool == 0) cfg.MinCool = 1600;
  if (cfg.MaxCool == 0) cfg.MaxCool = 3200;
  std::vector<SystemMode> modes;
  for (SystemMode m : cfg.Modes) {
    bool keep = false;
    switch (m) {
      case 0:  // Off
      case 7:  // FanOnly
      case 8:  // Dry
      case 9:  // Sleep
        keep = true;
        break;
      case 3:  // Cool
      case 6:  // Precooling
        keep = cfg.Cool;
        break;
      case 4:  // Heat
      case 5:  // EmergencyHeat
        keep = cfg.Heat;
        break;
    }
    if (keep) modes.push_back(m);
  }
  cfg.Modes = std::move(modes);
  return cfg;
}

dm::Info thermostatInfo(const ThermostatConfig& cfg) {
  dm::Info info{.ID = Thermostat::kID,
                .Revision = 8,
                .FeatureMap = (cfg.Heat ? 0x1u : 0u) | (cfg.Cool ? 0x2u : 0u),
                .Commands = {{.ID = 0x00}}};  // SetpointRaiseLower
  auto add = [&info](std::uint32_t id, Privilege write) { info.Attributes.push_back({.ID = id, .Write = write}); };
  add(kLocalTemperature, Privilege::kNone);
  if (cfg.Heat) {
    add(kAbsMinHeat, Privilege::kNone);
    add(kAbsMaxHeat, Privilege::kNone);
  }
  if (cfg.Cool) {
    add(kAbsMinCool, Privilege::kNone);
    add(kAbsMaxCool, Privilege::kNone);
    add(kCoolingSetpoint, Privilege::kOperate);
  }
  if (cfg.Heat) add(kHeatingSetpoint, Privilege::kOperate);
  add(kControlSequence, Privilege::kManage);
  add(kSystemMode, Privilege::kManage);
  if (cfg.Running) add(kRunningState, Privilege::kNone);
  return info;
}

// A written unsigned 8-bit enumeration: INVALID_DATA_TYPE for an Append or
// another type, CONSTRAINT_ERROR above 255.
platform::Result<std::uint64_t> writeEnum(const dm::WriteValue& v) { return WriteUint(v, 0xFF); }

// A written signed 16-bit value: INVALID_DATA_TYPE for an Append or a type
// other than an integer, CONSTRAINT_ERROR outside the 16-bit range.
platform::Result<std::int64_t> writeInt16(const dm::WriteValue& v) {
  if (v.Append) return platform::Fail(im::Err(im::Status::kInvalidDataType));
  if (v.Data.Type == tlv::TypeInt) {
    const std::int64_t x = v.Data.Element::Int;
    if (x < -32768 || x > 32767) return platform::Fail(im::Err(im::Status::kConstraintError));
    return x;
  }
  if (v.Data.Type == tlv::TypeUint) {
    if (v.Data.Element::Uint > 32767) return platform::Fail(im::Err(im::Status::kConstraintError));
    return static_cast<std::int64_t>(v.Data.Element::Uint);
  }
  return platform::Fail(im::Err(im::Status::kInvalidDataType));
}

}  // namespace

bool ThermostatConfig::allows(std::uint64_t mode) const {
  return mode == 0 || std::find(Modes.begin(), Modes.end(), mode) != Modes.end();
}

Thermostat::Thermostat(ThermostatConfig cfg) : cfg_(withDefaults(std::move(cfg))), info_(thermostatInfo(cfg_)) {
  heat_ = std::min<std::int16_t>(std::max<std::int16_t>(2000, cfg_.MinHeat), cfg_.MaxHeat);
  cool_ = std::min<std::int16_t>(std::max<std::int16_t>(2600, cfg_.MinCool), cfg_.MaxCool);
}

std::shared_ptr<Thermostat> NewThermostat(ThermostatConfig cfg) { return std::make_shared<Thermostat>(std::move(cfg)); }

const dm::Info& Thermostat::Info() const { return info_; }

void Thermostat::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

void Thermostat::report(std::uint32_t attribute) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    n = notifier_;
  }
  n.Changed({attribute});
}

SystemMode Thermostat::Mode() {
  std::lock_guard lock(mu_);
  return mode_;
}

std::pair<std::int16_t, std::int16_t> Thermostat::Setpoints() {
  std::lock_guard lock(mu_);
  return {heat_, cool_};
}

std::pair<bool, bool> Thermostat::Features() { return {cfg_.Heat, cfg_.Cool}; }

std::pair<std::int16_t, std::int16_t> Thermostat::Limits(bool heating) {
  return heating ? std::make_pair(cfg_.MinHeat, cfg_.MaxHeat) : std::make_pair(cfg_.MinCool, cfg_.MaxCool);
}

std::uint8_t Thermostat::sequence() const {
  if (cfg_.Heat && cfg_.Cool) return 4;  // cooling and heating
  if (cfg_.Heat) return 2;               // heating only
  return 0;                              // cooling only
}

bool Thermostat::setLocked(bool heating, std::int64_t value) {
  auto [lo, hi] = Limits(heating);
  const auto v = static_cast<std::int16_t>(std::clamp<std::int64_t>(value, lo, hi));
  std::int16_t& sp = heating ? heat_ : cool_;
  if (sp == v) return false;
  sp = v;
  return true;
}

void Thermostat::SetLocalTemperature(std::optional<std::int16_t> value) {
  {
    std::lock_guard lock(mu_);
    if (local_ == value) return;
    local_ = value;
  }
  report(kLocalTemperature);
}

void Thermostat::SetMode(SystemMode mode) {
  {
    std::lock_guard lock(mu_);
    if (mode_ == mode) return;
    mode_ = mode;
  }
  report(kSystemMode);
}

void Thermostat::SetSetpoint(bool heating, std::int16_t value) {
  if (!(heating ? cfg_.Heat : cfg_.Cool)) return;
  {
    std::lock_guard lock(mu_);
    if (!setLocked(heating, value)) return;
  }
  report(heating ? kHeatingSetpoint : kCoolingSetpoint);
}

void Thermostat::SetRunning(std::uint16_t bitmap) {
  {
    std::lock_guard lock(mu_);
    if (running_ == bitmap) return;
    running_ = bitmap;
  }
  if (cfg_.Running) report(kRunningState);
}

platform::Result<void> Thermostat::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case kLocalTemperature:
      if (local_) {
        w.Int(tag, *local_);
      } else {
        w.Null(tag);
      }
      return {};
    case kAbsMinHeat:
    case kAbsMaxHeat:
    case kHeatingSetpoint:
      if (!cfg_.Heat) break;
      w.Int(tag, attribute == kAbsMinHeat ? cfg_.MinHeat : attribute == kAbsMaxHeat ? cfg_.MaxHeat : heat_);
      return {};
    case kAbsMinCool:
    case kAbsMaxCool:
    case kCoolingSetpoint:
      if (!cfg_.Cool) break;
      w.Int(tag, attribute == kAbsMinCool ? cfg_.MinCool : attribute == kAbsMaxCool ? cfg_.MaxCool : cool_);
      return {};
    case kControlSequence:
      w.Uint(tag, sequence());
      return {};
    case kSystemMode:
      w.Uint(tag, mode_);
      return {};
    case kRunningState:
      if (!cfg_.Running) break;
      w.Uint(tag, running_);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> Thermostat::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  const bool heating = attribute == kHeatingSetpoint;
  if ((heating && cfg_.Heat) || (attribute == kCoolingSetpoint && cfg_.Cool)) {
    auto val = writeInt16(v);
    if (!val) return platform::Fail(val.error());
    auto [lo, hi] = Limits(heating);
    if (*val < lo || *val > hi) return platform::Fail(im::Err(im::Status::kConstraintError));
    {
      std::lock_guard lock(mu_);
      if (!setLocked(heating, *val)) return {};
    }
    report(attribute);
    if (OnSetpoint) OnSetpoint(heating, static_cast<std::int16_t>(*val));
    return {};
  }
  if (attribute == kSystemMode) {
    auto val = writeEnum(v);
    if (!val) return platform::Fail(val.error());
    if (!cfg_.allows(*val)) return platform::Fail(im::Err(im::Status::kConstraintError));
    const auto mode = static_cast<SystemMode>(*val);
    {
      std::lock_guard lock(mu_);
      if (mode_ == mode) return {};
      mode_ = mode;
    }
    report(kSystemMode);
    if (OnMode) OnMode(mode);
    return {};
  }
  if (attribute == kControlSequence) {
    auto val = writeEnum(v);
    if (!val) return platform::Fail(val.error());
    if (*val > 5) return platform::Fail(im::Err(im::Status::kConstraintError));
    return {};  // accepted; the attribute keeps answering from the features
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
}

platform::Result<dm::Response> Thermostat::Invoke(const dm::Ctx&, std::uint32_t command, const tlv::Node& fields) {
  if (command != 0x00) return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
  Args a = NewArgs(fields);
  const auto mode = a.Uint(0, 0xFF);
  const auto amount = a.Int(1, -128, 127);
  if (a.Err()) return platform::Fail(*a.Err());
  if (mode > 2) return platform::Fail(im::Err(im::Status::kInvalidCommand));
  const bool heat = (mode == 0 || mode == 2) && cfg_.Heat;
  const bool cool = (mode == 1 || mode == 2) && cfg_.Cool;
  if (!heat && !cool) return platform::Fail(im::Err(im::Status::kInvalidCommand));

  std::vector<std::pair<bool, std::int16_t>> changed;
  {
    std::lock_guard lock(mu_);
    if (heat && setLocked(true, std::int64_t(heat_) + amount * 10)) changed.emplace_back(true, heat_);
    if (cool && setLocked(false, std::int64_t(cool_) + amount * 10)) changed.emplace_back(false, cool_);
  }
  for (auto [heating, value] : changed) {
    report(heating ? kHeatingSetpoint : kCoolingSetpoint);
    if (OnSetpoint) OnSetpoint(heating, value);
  }
  return dm::Response{};
}

}  // namespace tandrel::cluster
