#pragma once
// The hourly forecast the watering policy reads (Open-Meteo's /v1/forecast)
// and the decision made from it: a one-day rain delay or not, and program A's
// days and minutes for the week.
//
// Thread-safety: plain values and functions.
// Errors: "irrigation: weather: ..." for the request and the reply's
// decoding; Decide's texts each begin "irrigation: ".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/irrigation/policy.h"
#include "internal/irrigation/program.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::irrigation {

struct Weather {
  std::vector<std::int64_t> Time;  // Unix seconds
  std::vector<std::optional<double>> Precipitation, Probability, ET0;
  std::string TimeUnit, PrecipitationUnit, ProbabilityUnit, ET0Unit;
};

struct Decision {
  double RainMM = 0;
  double ET0DailyMM = 0;
  bool Delay = false;
  irrigation::Program Program;
};

// The service's address when BRIVANTA_OPEN_METEO_URL does not name another:
// "https://api.open-meteo.com".
[[nodiscard]] std::string weatherBase();
// The forecast request's URL under base.
[[nodiscard]] std::string forecastURL(const std::string& base, const Policy& p);
// Reads a forecast reply (at most 1 MiB is read of it).
[[nodiscard]] platform::Result<Weather> decodeWeather(std::string_view body);
// GET base/v1/forecast with client (none: one of its own with 20 s).
[[nodiscard]] platform::Result<Weather> FetchWeather(const platform::Context& ctx, const platform::http::Client* client,
                                                     const Policy& p, const std::string& base);
// now: the check's time; month: its month (1 to 12) in the controller's zone.
[[nodiscard]] platform::Result<Decision> Decide(const Policy& p, const Weather& w,
                                                std::chrono::system_clock::time_point now, unsigned month);

}  // namespace brivanta::irrigation
