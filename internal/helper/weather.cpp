/*
 * Asks for a forecast and turns the answer into a temperature, a rain flag and a frost flag. The
 * steps run in order: forecastURL builds the request, decodeOpenMeteo checks the types of the
 * members and the range of the times, and readForecast judges whether the values are recent,
 * complete and plausible. Missing or null members pass the decoder as empty values, and it is
 * readForecast that refuses the answer where it can't do without them.
 */
#include "internal/helper/weather.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "internal/helper/localtime.h"
#include "internal/helper/outbound.h"
#include "platform/json.h"

namespace brivanta::helper {
namespace {

using namespace std::chrono_literals;
using J = nlohmann::json;

constexpr auto kFresh = 2h;

bool plausible(double c) { return c >= -80 && c <= 60; }  // NaN is not

platform::Error notA(std::string_view member, std::string_view what) {
  return platform::Errorf("{}: not {}", member, what);
}

// Whether Unix seconds fit a time point, with a day to spare for the hour
// arithmetic done on them.
bool inTimeRange(std::int64_t secs) { return secs >= -kMaxUnixSeconds && secs <= kMaxUnixSeconds; }

// Unix seconds as a member or list element: an integer a time point holds.
platform::Result<std::int64_t> unixSeconds(const J& v, std::string_view what) {
  // In this JSON library an unsigned number also counts as an integer, and reading one above
  // INT64_MAX as signed would wrap. 18446744073709551615 would become -1 and pass the range check,
  // so it is refused first.
  if (!v.is_number_integer() ||
      (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return platform::Fail(notA("time", what));
  }
  const std::int64_t secs = v.get<std::int64_t>();
  if (!inTimeRange(secs)) return platform::Fail(platform::Errorf("time: {} is out of range", secs));
  return secs;
}

platform::Result<std::optional<double>> number(const J& v, std::string_view key) {
  // Null is a success holding no value, so an hour without data keeps its place and the hourly
  // lists stay aligned by index.
  if (v.is_null()) return std::optional<double>{};
  if (!v.is_number()) return platform::Fail(notA(key, "a number"));
  return std::optional<double>(v.get<double>());
}

// A list member, each element checked by elem.
template <typename T, typename F>
platform::Result<void> getList(const J& obj, std::string_view key, std::vector<T>& out, F elem) {
  auto it = obj.find(key);
  // A missing or null list leaves out empty. For the hourly lists, readForecast then refuses the
  // answer by its length check.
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

// The coordinates are kept in ten-thousandths of a degree and sent with two decimals: 523456
// becomes 52.3456 and goes out as 52.35.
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
  auto j = platform::json::ParseFirst(body);
  if (!j) return platform::Fail(j.error());
  if (!j->is_object()) return platform::Fail(notA("the answer", "an object"));
  openMeteo out;
  // Without this member the time stays 0 and the temperature empty, which readForecast refuses.
  if (auto cur = j->find("current"); cur != j->end() && !cur->is_null()) {
    if (!cur->is_object()) return platform::Fail(notA("current", "an object"));
    if (auto t = cur->find("time"); t != cur->end() && !t->is_null()) {
      auto secs = unixSeconds(*t, "an integer");
      if (!secs) return platform::Fail(secs.error());
      out.currentTime = *secs;
    }
    if (auto t = cur->find("temperature_2m"); t != cur->end()) {
      auto c = number(*t, "temperature_2m");
      if (!c) return platform::Fail(c.error());
      out.currentCelsius = *c;
    }
  }
  if (auto hourly = j->find("hourly"); hourly != j->end() && !hourly->is_null()) {
    if (!hourly->is_object()) return platform::Fail(notA("hourly", "an object"));
    auto hour = [](const J& v) { return unixSeconds(v, "a list of integers"); };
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
  // An answer not read through decodeOpenMeteo is held to its range too.
  if (!inTimeRange(a.currentTime)) return platform::Fail("the reading isn't from now");
  // Every mark is checked before the loop below turns it into a Time and adds hours to it, as
  // either step could overflow on a huge value.
  for (std::int64_t h : a.hours) {
    if (!inTimeRange(h)) return platform::Fail(platform::Errorf("time: {} is out of range", h));
  }
  const Time reading{std::chrono::seconds(a.currentTime)};
  if (reading < now - kFresh || reading > now + 1h) return platform::Fail("the reading isn't from now");
  // The loop uses one index for all four lists, so they must have equal lengths.
  const std::size_t n = a.hours.size();
  if (n == 0 || a.celsius.size() != n || a.rain.size() != n || a.probability.size() != n) {
    return platform::Fail("no hourly forecast");
  }
  const Time lookEnd = now + std::chrono::hours(w.RainHours);
  // The frost check runs to the next 09:00 local time: today's while it is still ahead, otherwise
  // tomorrow's. At 09:00 exactly it is already tomorrow's.
  Time morning = atClock(now, 0, 9, 0, loc);
  if (!(now < morning)) morning = atClock(now, 1, 9, 0, loc);

  forecast f;
  bool reached = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Time t{std::chrono::seconds(a.hours[i])};
    // Marks must strictly increase, so a repeated hour is refused too.
    if (i > 0 && !(Time{std::chrono::seconds(a.hours[i - 1])} < t)) return platform::Fail("hours out of order");
    // The hour that ends at t must not have ended before now.
    if (!(t + 1h > now)) continue;
    // For a 09:00 morning a mark at 08:00 is enough, as 08:00 plus an hour isn't before it.
    if (!(t + 1h < morning)) reached = true;
    if (const auto& mm = a.rain[i]) {
      // Written as a negated range so that NaN, which fails every comparison, is refused as well.
      if (!(*mm >= 0 && *mm <= 500)) return platform::Fail("implausible rain");
      // Rain at mark t fell in the hour before it. With now 12:30 and 3 rain hours the window ends
      // at 15:30, so the marks 13:00 to 16:00 count: the last hour starts at 15:00, inside the
      // window. Without a probability the amount alone decides.
      const bool inWindow = t > now && t - 1h < lookEnd;
      const auto& p = a.probability[i];
      if (inWindow && *mm >= 0.2 && (!p || *p >= 50)) f.rainSoon = true;
    }
    if (t < morning) {
      if (const auto& c = a.celsius[i]) {
        if (!plausible(*c)) return platform::Fail("implausible hourly temperature");
        // The limit is in hundredths of a degree and must be undercut. With a limit of 0, -0.01 °C
        // gives -1 and means frost, while 0 °C doesn't.
        if (std::round(*c * 100) < static_cast<double>(w.Frost)) f.frost = true;
      }
    }
  }
  if (!reached) return platform::Fail("the forecast ends before the morning");
  // The forecast's age counts from this check, not from the time of the reading.
  f.at = now;
  f.celsius = *a.currentCelsius;
  return f;
}

}  // namespace brivanta::helper
