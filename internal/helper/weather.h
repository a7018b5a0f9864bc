#pragma once
// The forecast behind the weather accessory: the part of the forecast
// service's answer that is read, how it is checked, and what it gives (the
// outside temperature, "rain soon", "frost tonight").
//
// The service is asked for the current temperature and two days of hourly
// temperature, precipitation and its probability, as Unix seconds in UTC.
//
// Thread-safety: the functions keep no state.
// Errors: decodeOpenMeteo gives "json: ..." for malformed text and "<member>:
// not a ..." for a member of the wrong type, "time: <n> is out of range" for
// a time beyond kMaxUnixSeconds either way; readForecast refuses an
// implausible answer with texts such as "the reading isn't from now".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/helper/derived.h"
#include "platform/error.h"
#include "platform/tz.h"

namespace brivanta::helper {

// The forecast service's host; requests go to its path /v1/forecast.
inline constexpr std::string_view kForecastBase = "https://api.open-meteo.com";

// The farthest Unix seconds from 1970 a forecast time may be: what a time
// point holds, less a day.
inline constexpr std::int64_t kMaxUnixSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count() - 86400;

struct openMeteo {
  std::int64_t currentTime = 0;          // Unix seconds
  std::optional<double> currentCelsius;  // none: missing or null
  std::vector<std::int64_t> hours;       // the hour marks, Unix seconds
  std::vector<std::optional<double>> celsius;
  std::vector<std::optional<double>> rain;         // mm in the hour ending at the mark
  std::vector<std::optional<double>> probability;  // percent
};

// The forecast request's address for the settings' location.
[[nodiscard]] std::string forecastURL(const Weather& effective);
[[nodiscard]] platform::Result<openMeteo> decodeOpenMeteo(std::string_view body);
// effective: the settings with rain hours 0 read as 3.
[[nodiscard]] platform::Result<forecast> readForecast(const Weather& effective, Time now,
                                                      const platform::Location& loc, const openMeteo& answer);

}  // namespace brivanta::helper
