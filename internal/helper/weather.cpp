// The weather accessory: the outside temperature, "rain soon" and "frost
// tonight" from the forecast service, fetched every 30 minutes and after a
// change of the settings.
#include "internal/helper/weather.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/helper/helper.h"
#include "internal/helper/localtime.h"
#include "internal/helper/outbound.h"

namespace brivanta::helper {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;

constexpr std::size_t kAnswerBytes = 1u << 20;
constexpr std::int64_t kMostRainHours = 24;
constexpr auto kFresh = 2h;
constexpr auto kEvery = 30min;

bool plausible(double c) { return c >= -80 && c <= 60; }  // NaN is not

platform::Error notA(std::string_view member, std::string_view what) {
  return platform::Errorf("{}: not {}", member, what);
}

platform::Result<void> getInt(const J& obj, std::string_view key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_integer() ||
      (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return platform::Fail(notA(key, "an integer"));
  }
  out = it->get<std::int64_t>();
  return {};
}

platform::Result<std::optional<double>> number(const J& v, std::string_view key) {
  if (v.is_null()) return std::optional<double>{};
  if (!v.is_number()) return platform::Fail(notA(key, "a number"));
  return std::optional<double>(v.get<double>());
}

// A list member, each element checked by elem.
template <typename T, typename F>
platform::Result<void> getList(const J& obj, std::string_view key, std::vector<T>& out, F elem) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return platform::Fail(notA(key, "a list"));
  for (const J& v : *it) {
    auto x = elem(v);
    if (!x) return platform::Fail(x.error());
    out.push_back(std::move(*x));
  }
  return {};
}

}  // namespace

std::string forecastURL(const Weather& w) {
  // Keys in sorted order, values escaped as a URL query.
  return fmt::format(
      "{}/v1/forecast?current={}&forecast_days=2&hourly={}&latitude={}&longitude={}&past_hours=1"
      "&timeformat=unixtime&timezone=UTC",
      kForecastBase, queryEscape("temperature_2m"), queryEscape("temperature_2m,precipitation,precipitation_probability"),
      queryEscape(fmt::format("{:.2f}", static_cast<double>(w.Latitude) / 10000)),
      queryEscape(fmt::format("{:.2f}", static_cast<double>(w.Longitude) / 10000)));
}

platform::Result<openMeteo> decodeOpenMeteo(std::string_view body) {
  auto j = parseFirst(body);
  if (!j) return platform::Fail(j.error());
  if (!j->is_object()) return platform::Fail(notA("the answer", "an object"));
  openMeteo out;
  if (auto cur = j->find("current"); cur != j->end() && !cur->is_null()) {
    if (!cur->is_object()) return platform::Fail(notA("current", "an object"));
    if (auto r = getInt(*cur, "time", out.currentTime); !r) return platform::Fail(r.error());
    if (auto t = cur->find("temperature_2m"); t != cur->end()) {
      auto c = number(*t, "temperature_2m");
      if (!c) return platform::Fail(c.error());
      out.currentCelsius = *c;
    }
  }
  if (auto hourly = j->find("hourly"); hourly != j->end() && !hourly->is_null()) {
    if (!hourly->is_object()) return platform::Fail(notA("hourly", "an object"));
    auto hour = [](const J& v) -> platform::Result<std::int64_t> {
      if (!v.is_number_integer() ||
          (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        return platform::Fail(notA("time", "a list of integers"));
      }
      return v.get<std::int64_t>();
    };
    if (auto r = getList(*hourly, "time", out.hours, hour); !r) return platform::Fail(r.error());
    for (auto [key, list] : {std::pair{"temperature_2m", &out.celsius}, std::pair{"precipitation", &out.rain},
                             std::pair{"precipitation_probability", &out.probability}}) {
      if (auto r = getList(*hourly, key, *list, [key](const J& v) { return number(v, key); }); !r) {
        return platform::Fail(r.error());
      }
    }
  }
  return out;
}

platform::Result<forecast> readForecast(const Weather& w, Time now, const platform::Location& loc,
                                        const openMeteo& a) {
  if (!a.currentCelsius || !plausible(*a.currentCelsius)) return platform::Fail("no plausible temperature");
  const Time reading{std::chrono::seconds(a.currentTime)};
  if (reading < now - kFresh || reading > now + 1h) return platform::Fail("the reading isn't from now");
  const std::size_t n = a.hours.size();
  if (n == 0 || a.celsius.size() != n || a.rain.size() != n || a.probability.size() != n) {
    return platform::Fail("no hourly forecast");
  }
  const Time lookEnd = now + std::chrono::hours(w.RainHours);
  Time morning = atClock(now, 0, 9, 0, loc);
  if (!(now < morning)) morning = atClock(now, 1, 9, 0, loc);

  forecast f;
  bool reached = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Time t{std::chrono::seconds(a.hours[i])};
    if (i > 0 && !(Time{std::chrono::seconds(a.hours[i - 1])} < t)) return platform::Fail("hours out of order");
    // The hour that ends at t must not have ended before now.
    if (!(t + 1h > now)) continue;
    if (!(t + 1h < morning)) reached = true;
    if (const auto& mm = a.rain[i]) {
      if (!(*mm >= 0 && *mm <= 500)) return platform::Fail("implausible rain");
      const bool inWindow = t > now && t - 1h < lookEnd;
      const auto& p = a.probability[i];
      if (inWindow && *mm >= 0.2 && (!p || *p >= 50)) f.rainSoon = true;
    }
    if (t < morning) {
      if (const auto& c = a.celsius[i]) {
        if (!plausible(*c)) return platform::Fail("implausible hourly temperature");
        if (std::round(*c * 100) < static_cast<double>(w.Frost)) f.frost = true;
      }
    }
  }
  if (!reached) return platform::Fail("the forecast ends before the morning");
  f.at = now;
  f.celsius = *a.currentCelsius;
  return f;
}

helper::Weather Helper::weatherLocked() const {
  helper::Weather w = state_.Weather.value_or(helper::Weather{});
  if (w.RainHours == 0) w.RainHours = 3;
  return w;
}

helper::Weather Helper::WeatherSettings() {
  std::lock_guard lock(mu_);
  return weatherLocked();
}

std::tuple<Time, bool, double> Helper::weatherTempLocked(Time now) const {
  const helper::forecast& f = more_.forecast;
  if (!more_.weather || f.at == Time{} || now - f.at > kFresh) return {Time{}, false, 0};
  return {f.at, true, f.celsius};
}

Time Helper::WeatherUpdated() {
  std::lock_guard lock(mu_);
  return std::get<0>(weatherTempLocked(cfg_.Now()));
}

Helper::Actions Helper::reportWeatherLocked(Time now) {
  if (!more_.weather) return {};
  const auto [at, known, celsius] = weatherTempLocked(now);
  const bool rain = known && more_.forecast.rainSoon;
  const bool frost = known && more_.forecast.frost;
  // Contacts read open while the condition holds; closed while unknown.
  return {[ep = *more_.weather, known, celsius, rain, frost] {
    ep.temp->SetCelsius(known ? celsius : std::numeric_limits<double>::quiet_NaN());
    ep.rain->Set(!rain);
    ep.frost->Set(!frost);
  }};
}

platform::Result<void> Helper::SetWeather(const std::function<platform::Result<void>(helper::Weather&)>& change) {
  if (!more_.weather) return platform::Fail("no weather");
  Actions acts;
  {
    std::lock_guard lock(mu_);
    const helper::Weather old = weatherLocked();
    helper::Weather w = old;
    if (auto r = change(w); !r) return r;
    if (w.Latitude < -900000 || w.Latitude > 900000 || w.Longitude < -1800000 || w.Longitude > 1800000) {
      return platform::Fail("latitude is ±90°, longitude ±180°");
    }
    if (w.RainHours < 1 || w.RainHours > kMostRainHours || w.Frost < -1000 || w.Frost > 1000) {
      return platform::Fail(platform::Errorf("rain hours are 1 to {}, frost ±10 °C", kMostRainHours));
    }
    state_.Weather = w;
    saveLocked();
    // A new place makes the old forecast meaningless.
    if (w.Latitude != old.Latitude || w.Longitude != old.Longitude || w.Set != old.Set) more_.forecast = {};
    acts = reportWeatherLocked(cfg_.Now());
  }
  run(acts);
  more_.weather->set->Changed({0x15, 0x16, 0x17, 0x18, 0x19});
  (void)more_.weatherNudge.TrySend(true);
  return {};
}

platform::Result<void> Helper::FetchWeather(const platform::Context& ctx, const platform::http::Client& client) {
  helper::Weather w;
  {
    std::lock_guard lock(mu_);
    w = weatherLocked();
  }
  if (!more_.weather || !w.Set) return {};
  platform::http::Request req;
  req.url = forecastURL(w);
  req.body_limit = kAnswerBytes;
  auto resp = client.Do(ctx, req);
  if (!resp) return platform::Fail(platform::Wrap(transportError(resp.error(), req.url), "weather"));
  if (resp->status != 200) return platform::Fail(platform::Errorf("weather: {}", resp->Status()));
  auto answer = decodeOpenMeteo(resp->body);
  if (!answer) return platform::Fail(platform::Wrap(answer.error(), "weather"));
  const Time now = cfg_.Now();
  auto f = readForecast(w, now, cfg_.Location, *answer);
  if (!f) return platform::Fail(platform::Wrap(f.error(), "weather"));
  Actions acts;
  {
    std::lock_guard lock(mu_);
    // Settings changed during the fetch: their nudge fetches again.
    more_.forecast = weatherLocked() == w ? *f : helper::forecast{};
    acts = reportWeatherLocked(now);
  }
  run(acts);
  return {};
}

void Helper::RunWeather(const platform::Context& ctx, const platform::http::Client& client) {
  if (!more_.weather) return;
  for (;;) {
    if (auto r = FetchWeather(ctx, client); !r && !ctx.Done()) cfg_.Logf(r.error().Text());
    auto [wait, cancel] = platform::WithTimeout(ctx, kEvery);
    auto nudged = more_.weatherNudge.Recv(wait);
    cancel();
    if (!nudged && ctx.Done()) return;
  }
}

}  // namespace brivanta::helper
