#include "tandrel/cluster/sensors.h"

#include <algorithm>
#include <cmath>

#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {


const dm::Info kOccupancy = {
    .ID = OccupancySensing::kID,
    .Revision = 5,
    .FeatureMap = 0x2,  // passive infrared
    .Attributes = {{.ID = 0x0000}, {.ID = 0x0001}, {.ID = 0x0002}},
    .Events = {{.ID = 0x00}},  // OccupancyChanged
};

const dm::Info kTemperature = {
    .ID = TemperatureMeasurement::kID,
    .Revision = 4,
    .Attributes = {{.ID = 0x0000}, {.ID = 0x0001}, {.ID = 0x0002}},
};

const dm::Info kHumidity = {
    .ID = RelativeHumidityMeasurement::kID,
    .Revision = 3,
    .Attributes = {{.ID = 0x0000}, {.ID = 0x0001}, {.ID = 0x0002}},
};

const dm::Info kBoolean = {
    .ID = BooleanState::kID,
    .Revision = 1,
    .Attributes = {{.ID = 0x0000}},
    .Events = {{.ID = 0x00}},  // StateChange
};

const dm::Info kSwitch = {
    .ID = Switch::kID,
    .Revision = 2,
    .FeatureMap = 0x6,  // MomentarySwitch, MomentarySwitchRelease
    .Attributes = {{.ID = 0x0000}, {.ID = 0x0001}},
    .Events = {{.ID = 0x01}, {.ID = 0x03}},  // InitialPress, ShortRelease
};

platform::Error unsupported() { return im::Err(im::Status::kUnsupportedAttribute); }

// Reports attribute 0 and emits event {0: value} after a change.
template <typename T>
void announce(const dm::Notifier& n, std::uint32_t attribute, std::uint32_t event, T value) {
  n.Changed({attribute});
  n.Emit(event, dm::kInfoPriority, 0, Struct([value](tlv::Writer& w) {
           if constexpr (std::is_same_v<T, bool>) {
             w.Bool(tlv::Context(0), value);
           } else {
             w.Uint(tlv::Context(0), value);
           }
         }));
}

// Replaces field with v under mu; when it changed, the Notifier (read under
// the same lock) to report through once the lock is released.
template <typename T>
std::optional<dm::Notifier> replace(std::mutex& mu, T& field, const T& v, const dm::Notifier& notifier) {
  std::lock_guard lock(mu);
  if (field == v) return std::nullopt;
  field = v;
  return notifier;
}

// x × 100 limited to lo..hi and rounded half away from zero; NaN: none.
std::optional<std::int32_t> hundredths(double x, double lo, double hi) {
  if (std::isnan(x)) return std::nullopt;
  return static_cast<std::int32_t>(std::round(std::clamp(x * 100, lo, hi)));
}

}  // namespace

void sensorCluster::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

std::shared_ptr<OccupancySensing> NewOccupancySensing(bool occupied) {
  return std::make_shared<OccupancySensing>(occupied);
}

std::shared_ptr<BooleanState> NewBooleanState(bool state) { return std::make_shared<BooleanState>(state); }

// OccupancySensing

OccupancySensing::OccupancySensing(bool occupied) : sensorCluster(kOccupancy), occupied_(occupied) {}

bool OccupancySensing::Occupied() {
  std::lock_guard lock(mu_);
  return occupied_;
}

void OccupancySensing::Set(bool occupied) {
  if (auto n = replace(mu_, occupied_, occupied, notifier_)) {
    announce(*n, 0x0000, 0x00, static_cast<std::uint8_t>(occupied ? 1 : 0));
  }
}

platform::Result<void> OccupancySensing::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w,
                                              tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, occupied_ ? 1 : 0);
      return {};
    case 0x0001:
      w.Uint(tag, 0);  // passive infrared
      return {};
    case 0x0002:
      w.Uint(tag, 1);
      return {};
  }
  return platform::Fail(unsupported());
}

// TemperatureMeasurement

TemperatureMeasurement::TemperatureMeasurement() : sensorCluster(kTemperature) {}

std::pair<double, bool> TemperatureMeasurement::Celsius() {
  std::lock_guard lock(mu_);
  if (!value_) return {0, false};
  return {*value_ / 100.0, true};
}

void TemperatureMeasurement::SetCelsius(double degrees) {
  std::optional<std::int16_t> v;
  if (auto h = hundredths(degrees, -27315, 32766)) v = static_cast<std::int16_t>(*h);
  if (auto n = replace(mu_, value_, v, notifier_)) n->Changed({0x0000});
}

platform::Result<void> TemperatureMeasurement::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w,
                                                    tlv::Tag tag) {
  std::lock_guard lock(mu_);
  const bool bounds = Min != 0 || Max != 0;
  switch (attribute) {
    case 0x0000:
      if (value_) {
        w.Int(tag, *value_);
      } else {
        w.Null(tag);
      }
      return {};
    case 0x0001:
    case 0x0002:
      if (bounds) {
        w.Int(tag, attribute == 0x0001 ? Min : Max);
      } else {
        w.Null(tag);
      }
      return {};
  }
  return platform::Fail(unsupported());
}

// RelativeHumidityMeasurement

RelativeHumidityMeasurement::RelativeHumidityMeasurement() : sensorCluster(kHumidity) {}

std::pair<double, bool> RelativeHumidityMeasurement::Percent() {
  std::lock_guard lock(mu_);
  if (!value_) return {0, false};
  return {*value_ / 100.0, true};
}

void RelativeHumidityMeasurement::SetPercent(double percent) {
  std::optional<std::uint16_t> v;
  if (auto h = hundredths(percent, 0, 10000)) v = static_cast<std::uint16_t>(*h);
  if (auto n = replace(mu_, value_, v, notifier_)) n->Changed({0x0000});
}

platform::Result<void> RelativeHumidityMeasurement::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w,
                                                         tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      nullableUint(w, tag, value_);
      return {};
    case 0x0001:
    case 0x0002:
      w.Null(tag);
      return {};
  }
  return platform::Fail(unsupported());
}

// BooleanState

BooleanState::BooleanState(bool state) : sensorCluster(kBoolean), state_(state) {}

bool BooleanState::State() {
  std::lock_guard lock(mu_);
  return state_;
}

void BooleanState::Set(bool state) {
  if (auto n = replace(mu_, state_, state, notifier_)) announce(*n, 0x0000, 0x00, state);
}

platform::Result<void> BooleanState::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  if (attribute != 0x0000) return platform::Fail(unsupported());
  w.Bool(tag, state_);
  return {};
}

// Switch

Switch::Switch() : sensorCluster(kSwitch) {}

void Switch::move(std::uint8_t pos, std::uint32_t event) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    pos_ = pos;
    n = notifier_;
  }
  // Either event carries position 1: the new one pressed, the old one released.
  announce(n, 0x0001, event, static_cast<std::uint8_t>(1));
}

void Switch::Press() {
  move(1, 0x01);  // InitialPress
  move(0, 0x03);  // ShortRelease
}

platform::Result<void> Switch::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, 2);
      return {};
    case 0x0001:
      w.Uint(tag, pos_);
      return {};
  }
  return platform::Fail(unsupported());
}

}  // namespace tandrel::cluster
