#pragma once
// Made-up sensors: up to six value sources turned into one reading and a
// yes/no by a function (average, lowest, highest, rise or fall per hour,
// hours on today, average below or above for a time).
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no made-up sensor 3" for a number outside the count, a source's
// parse error, "function is 0 to 8", "threshold is within ±1,000,000,
// minutes 0 to 10080".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "internal/helper/derive.h"
#include "internal/helper/derived.h"
#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class SensorKind final : public Kind, public derivedPart {
 public:
  SensorKind(Core& core, const sourceValues& values, derivedPass& pass);

  // The record or zeros.
  [[nodiscard]] helper::Sensor SensorSettings(std::int64_t n);
  // Any setting starts the sensor's samples, time on and wait afresh.
  [[nodiscard]] platform::Result<void> SetSensor(std::int64_t n,
                                                 const std::function<platform::Result<void>(helper::Sensor&)>& change);
  // The sensor's last value, and whether it has one.
  [[nodiscard]] std::pair<bool, double> SensorReading(std::int64_t n);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  void DeriveLocked(Change& c, Time now) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::TemperatureMeasurement> value;
    std::shared_ptr<tandrel::cluster::BooleanState> yes;
    std::shared_ptr<settings> set;
  };

  void runLocked(Change& c, const helper::Sensor& s, sensorRun& run, Time now) const;

  Core& core_;
  const sourceValues& values_;
  derivedPass& pass_;
  std::vector<endpoints> eps_;
  // Guarded by the core's lock.
  std::map<std::int64_t, sensorRun> runs_;
};

}  // namespace brivanta::helper
