#pragma once
// Five small clusters through which an endpoint reports what a sensor sees:
// OccupancySensing (0x0406), TemperatureMeasurement (0x0402),
// RelativeHumidityMeasurement (0x0405), BooleanState (0x0045) and Switch
// (0x003B, a momentary button). None takes a write (UNSUPPORTED_WRITE) or a
// command (UNSUPPORTED_COMMAND); the device side sets their values, and they
// report the attribute and emit their events (info priority, no fabric, the
// fields as {0: value}).
//
// Thread-safety: each cluster has its own lock, held only while its fields
// are read or replaced; reports and events go out after it is released.
// Device-side calls and reads may come from any task.
// Errors: reads of unknown attributes answer UNSUPPORTED_ATTRIBUTE.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

// What the five sensors share: no command and no write, a fixed Info, and
// the Notifier kept under the sensor's lock beside its value.
class sensorCluster : public dm::ReadOnly, public dm::Binder {
 public:
  [[nodiscard]] const dm::Info& Info() const final { return info_; }
  void Bind(dm::Notifier n) final;

 protected:
  // info must outlive the sensor (the tables are static).
  explicit sensorCluster(const dm::Info& info) : info_(info) {}

  std::mutex mu_;
  // Guarded by mu_, with the sensor's value.
  dm::Notifier notifier_;

 private:
  const dm::Info& info_;
};

class OccupancySensing final : public sensorCluster {
 public:
  static constexpr std::uint32_t kID = 0x0406;

  explicit OccupancySensing(bool occupied);

  [[nodiscard]] bool Occupied();
  // On a change: reports Occupancy and emits OccupancyChanged {0: 1 or 0}.
  void Set(bool occupied);

  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;

 private:
  // Guarded by mu_.
  bool occupied_;
};

// Temperatures in hundredths of a degree Celsius. The zero value is ready:
// no reading and unknown bounds.
class TemperatureMeasurement final : public sensorCluster {
 public:
  static constexpr std::uint32_t kID = 0x0402;

  TemperatureMeasurement();

  // The bounds of the sensor, set before the cluster is added; both 0: unknown
  // (both read null).
  std::int16_t Min = 0;
  std::int16_t Max = 0;

  // The value in degrees and whether there is one.
  [[nodiscard]] std::pair<double, bool> Celsius();
  // NaN stores null; otherwise degrees × 100 limited to −27315..32766 and
  // rounded half away from zero. Reports MeasuredValue when it changed.
  void SetCelsius(double degrees);

  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;

 private:
  // Guarded by mu_.
  std::optional<std::int16_t> value_;
};

// Humidity in hundredths of a percent. The zero value is ready: no reading.
class RelativeHumidityMeasurement final : public sensorCluster {
 public:
  static constexpr std::uint32_t kID = 0x0405;

  RelativeHumidityMeasurement();

  // The value in percent and whether there is one.
  [[nodiscard]] std::pair<double, bool> Percent();
  // As SetCelsius, limited to 0..10000.
  void SetPercent(double percent);

  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;

 private:
  // Guarded by mu_.
  std::optional<std::uint16_t> value_;
};

class BooleanState final : public sensorCluster {
 public:
  static constexpr std::uint32_t kID = 0x0045;

  explicit BooleanState(bool state);

  [[nodiscard]] bool State();
  // On a change: reports StateValue and emits StateChange {0: state}.
  void Set(bool state);

  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;

 private:
  // Guarded by mu_.
  bool state_;
};

// A momentary two-position button. The zero value is ready (position 0).
class Switch final : public sensorCluster {
 public:
  static constexpr std::uint32_t kID = 0x003B;

  Switch();

  // A press and its release: position 1 with InitialPress {0: 1}, then
  // position 0 with ShortRelease {0: 1}; CurrentPosition is reported each time.
  void Press();

  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;

 private:
  void move(std::uint8_t pos, std::uint32_t event);

  // Guarded by mu_.
  std::uint8_t pos_ = 0;
};

[[nodiscard]] std::shared_ptr<OccupancySensing> NewOccupancySensing(bool occupied);
[[nodiscard]] std::shared_ptr<BooleanState> NewBooleanState(bool state);

}  // namespace tandrel::cluster
