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

class OccupancySensing final : public dm::ReadOnly, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0406;

  explicit OccupancySensing(bool occupied) : occupied_(occupied) {}

  [[nodiscard]] bool Occupied();
  // On a change: reports Occupancy and emits OccupancyChanged {0: 1 or 0}.
  void Set(bool occupied);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  bool occupied_;
  dm::Notifier notifier_;
};

// Temperatures in hundredths of a degree Celsius. The zero value is ready:
// no reading and unknown bounds.
class TemperatureMeasurement final : public dm::ReadOnly, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0402;

  // The bounds of the sensor, set before the cluster is added; both 0: unknown
  // (both read null).
  std::int16_t Min = 0;
  std::int16_t Max = 0;

  // The value in degrees and whether there is one.
  [[nodiscard]] std::pair<double, bool> Celsius();
  // NaN stores null; otherwise degrees × 100 limited to −27315..32766 and
  // rounded half away from zero. Reports MeasuredValue when it changed.
  void SetCelsius(double degrees);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::int16_t> value_;
  dm::Notifier notifier_;
};

// Humidity in hundredths of a percent. The zero value is ready: no reading.
class RelativeHumidityMeasurement final : public dm::ReadOnly, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0405;

  // The value in percent and whether there is one.
  [[nodiscard]] std::pair<double, bool> Percent();
  // As SetCelsius, limited to 0..10000.
  void SetPercent(double percent);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::uint16_t> value_;
  dm::Notifier notifier_;
};

class BooleanState final : public dm::ReadOnly, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0045;

  explicit BooleanState(bool state) : state_(state) {}

  [[nodiscard]] bool State();
  // On a change: reports StateValue and emits StateChange {0: state}.
  void Set(bool state);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  void Bind(dm::Notifier n) override;

 private:
  std::mutex mu_;
  // Guarded by mu_.
  bool state_;
  dm::Notifier notifier_;
};

// A momentary two-position button. The zero value is ready (position 0).
class Switch final : public dm::ReadOnly, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x003B;

  // A press and its release: position 1 with InitialPress {0: 1}, then
  // position 0 with ShortRelease {0: 1}; CurrentPosition is reported each time.
  void Press();

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  void Bind(dm::Notifier n) override;

 private:
  void move(std::uint8_t pos, std::uint32_t event);

  std::mutex mu_;
  // Guarded by mu_.
  std::uint8_t pos_ = 0;
  dm::Notifier notifier_;
};

[[nodiscard]] std::shared_ptr<OccupancySensing> NewOccupancySensing(bool occupied);
[[nodiscard]] std::shared_ptr<BooleanState> NewBooleanState(bool state);

}  // namespace tandrel::cluster
