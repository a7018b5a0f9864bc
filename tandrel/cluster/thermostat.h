#pragma once
// Thermostat (cluster 0x0201) of one endpoint: the local temperature, the
// heating and cooling setpoints, the system mode and the running state, and
// the SetpointRaiseLower command. The features (Heating, Cooling) decide
// which attributes exist, so the description is built per instance from a
// ThermostatConfig. Temperatures are hundredths of a degree Celsius.
//
// Thread-safety: every operation may come from any task; one lock guards the
// state. Reports and the owner callbacks run after it is released, so an
// owner may call back in from OnMode or OnSetpoint.
// Errors: im statuses, as the cluster interface asks. Written setpoints are
// never clamped (out of range is CONSTRAINT_ERROR); the device side's are.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

// The Matter system modes: 0 Off, 1 Auto, 3 Cool, 4 Heat, 5 EmergencyHeat,
// 6 Precooling, 7 FanOnly, 8 Dry, 9 Sleep.
using SystemMode = std::uint8_t;

struct ThermostatConfig {
  bool Heat = false;  // the Heating feature
  bool Cool = false;  // the Cooling feature
  // The modes a controller may write besides Off.
  std::vector<SystemMode> Modes{};
  // Absolute setpoint limits; 0: the default (700, 3000, 1600, 3200).
  std::int16_t MinHeat = 0;
  std::int16_t MaxHeat = 0;
  std::int16_t MinCool = 0;
  std::int16_t MaxCool = 0;
  bool Running = false;  // ThermostatRunningState exists

  // Whether a controller may write this mode: Off, or one of Modes.
  [[nodiscard]] bool allows(std::uint64_t mode) const;
};

class Thermostat final : public dm::Cluster, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0201;

  // Called after a controller changed the mode.
  std::function<void(SystemMode)> OnMode;
  // Called after a controller changed a setpoint (heating false: cooling).
  std::function<void(bool heating, std::int16_t setpoint)> OnSetpoint;

  // Use NewThermostat.
  explicit Thermostat(ThermostatConfig cfg);

  [[nodiscard]] SystemMode Mode();
  // (heating, cooling).
  [[nodiscard]] std::pair<std::int16_t, std::int16_t> Setpoints();
  // (Heat, Cool).
  [[nodiscard]] std::pair<bool, bool> Features();
  // (minimum, maximum) of the heating or the cooling setpoint.
  [[nodiscard]] std::pair<std::int16_t, std::int16_t> Limits(bool heating);

  // The device side's setters; none calls OnMode or OnSetpoint, each reports
  // its attribute when the value changed.
  void SetLocalTemperature(std::optional<std::int16_t> value);
  // Not checked against the modes a controller may write.
  void SetMode(SystemMode mode);
  // Ignored when that feature is off; clamped to the feature's limits.
  void SetSetpoint(bool heating, std::int16_t value);
  // Stored always, reported only when ThermostatRunningState exists.
  void SetRunning(std::uint16_t bitmap);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  [[nodiscard]] std::uint8_t sequence() const;
  // Clamps value to the feature's limits and stores it; whether it changed.
  bool setLocked(bool heating, std::int64_t value);
  void report(std::uint32_t attribute);

  // Fixed after construction.
  const ThermostatConfig cfg_;
  const dm::Info info_;

  std::mutex mu_;
  // Guarded by mu_.
  dm::Notifier notifier_;
  std::optional<std::int16_t> local_;
  std::int16_t heat_;
  std::int16_t cool_;
  SystemMode mode_ = 0;
  std::uint16_t running_ = 0;
};

// Limits defaulted, Modes filtered by the features (Off, FanOnly, Dry and
// Sleep always; Cool and Precooling with Cool; Heat and EmergencyHeat with
// Heat; Auto and anything else never), setpoints at 20.00 and 26.00 °C within
// the limits.
[[nodiscard]] std::shared_ptr<Thermostat> NewThermostat(ThermostatConfig cfg);

}  // namespace tandrel::cluster
