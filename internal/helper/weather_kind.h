#pragma once
// The weather accessory: the outside temperature, "rain soon" and "frost
// tonight" from the forecast service (weather.h), fetched every 30 minutes
// and after a change of the settings.
//
// Thread-safety, lifetime as for every kind (kind.h).
// Errors: "no weather" without the accessory, "latitude is ±90°, longitude
// ±180°" or "rain hours are 1 to 24, frost ±10 °C" for values out of range;
// a fetch's errors start with "weather: " and never hold the service's
// address.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "internal/helper/derive.h"
#include "internal/helper/derived.h"
#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "platform/chan.h"
#include "platform/context.h"
#include "platform/http/client.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class WeatherKind final : public Kind, public derivedPart {
 public:
  WeatherKind(Core& core, derivedPass& pass);

  // The effective settings (rain hours 0 read as 3).
  [[nodiscard]] helper::Weather WeatherSettings();
  // Applies change to a copy of the effective settings.
  [[nodiscard]] platform::Result<void> SetWeather(const std::function<platform::Result<void>(helper::Weather&)>& change);
  // One fetch of the forecast.
  [[nodiscard]] platform::Result<void> FetchWeather(const platform::Context& ctx, const platform::http::Client& client);
  // The fetch loop: at once, then every 30 minutes on the helper's clock or
  // after a change of the settings, until ctx ends. Returns at once without
  // a weather accessory.
  void RunWeather(const platform::Context& ctx, const platform::http::Client& client);
  // When the usable forecast was read; the zero time without one.
  [[nodiscard]] Time WeatherUpdated();
  // (time of the forecast, known, °C) for value sources.
  [[nodiscard]] std::tuple<Time, bool, double> TempLocked(Time now) const;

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
    std::shared_ptr<tandrel::cluster::TemperatureMeasurement> temp;
    std::shared_ptr<tandrel::cluster::BooleanState> rain;
    std::shared_ptr<tandrel::cluster::BooleanState> frost;
    std::shared_ptr<settings> set;
  };

  [[nodiscard]] helper::Weather settingsLocked(Change& c) const;
  [[nodiscard]] Actions reportLocked(Time now) const;

  Core& core_;
  std::optional<endpoints> eps_;  // none without the accessory
  // Guarded by the core's lock.
  helper::forecast forecast_;
  // Wakes the fetch loop; room for one pending nudge.
  platform::Chan<bool> nudge_{1};
};

}  // namespace brivanta::helper
