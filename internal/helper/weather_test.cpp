/*
 * Tests the weather accessory from the bottom up: the forecast rules on hand-built answers, the
 * JSON decoder, the request's address, then settings, attributes and the fetch loop on a bench
 * helper. The forecast tests hand openMeteo values straight to readForecast or pass JSON through
 * decodeOpenMeteo first. The accessory tests fetch over TLS from a loopback server, so a setting
 * travels through the request and the answer to the attribute a controller reads. Such a test sets
 * svc.answer before the first request can arrive. Time comes from fixed instants or the bench's
 * clock; real time only bounds the waits in the loop tests.
 */
#include "internal/helper/weather.h"

#include <gtest/gtest.h>

#include <cmath>

#include "internal/helper/testdata/bench.h"
#include "platform/http/test_server.h"
#include "platform/chan.h"
#include "platform/task.h"
#include "platform/task_group.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace http = platform::http;

// Whole seconds, as the service's unixtime format has them; a fraction is cut towards zero.
std::int64_t unix(Time t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }

// An answer with hourly marks from first, one per hour, and the given
// precipitation, probabilities and temperatures (null where NaN or < 0 for
// probabilities).
struct Hours {
  Time first;
  // Parallel lists: index i is the hour first + i in each of them, and prob and temp must be at
  // least as long as rain.
  std::vector<double> rain, prob, temp;
};

// The length of rain decides how many hours the answer gets. With first at 13:00, index 2 becomes
// the mark 15:00.
openMeteo answer(Time reading, double celsius, const Hours& h) {
  openMeteo a;
  a.currentTime = unix(reading);
  a.currentCelsius = celsius;
  for (std::size_t i = 0; i < h.rain.size(); ++i) {
    a.hours.push_back(unix(h.first) + 3600 * static_cast<std::int64_t>(i));
    a.rain.push_back(std::isnan(h.rain[i]) ? std::nullopt : std::optional<double>(h.rain[i]));
    a.probability.push_back(h.prob[i] < 0 ? std::nullopt : std::optional<double>(h.prob[i]));
    a.celsius.push_back(std::isnan(h.temp[i]) ? std::nullopt : std::optional<double>(h.temp[i]));
  }
  return a;
}

// 26 hours from 13:00 UTC with no rain and 10 °C.
Hours dry(Time first) {
  // From 13:00 the marks run to 14:00 the next day (index 25). The next 09:00, the morning where
  // frost ends, is index 20.
  return Hours{first, std::vector<double>(26, 0.0), std::vector<double>(26, 0.0), std::vector<double>(26, 10.0)};
}

// At 14:20 with one rain hour the window is 14:20 to 15:20. A mark stands for the hour before it,
// so 15:00 covers 14:00 to 15:00 and 16:00 covers 15:00 to 16:00; both touch the window, while
// 14:00 and 17:00 don't.
TEST(Forecast, RainWindowAndThresholds) {
  const platform::Location utc = *platform::LoadLocation("UTC");
  const Time now = At("2026-06-01T14:20:00Z");
  const Weather w{.RainHours = 1};
  struct Case {
    const char* name;
    int hour;  // the mark's index from 13:00
    double mm, prob;
    bool rain;
  };
  // The limits are inclusive: 0.2 mm and 50 % count as rain, 0.19 mm or 49 % don't. A probability
  // of -1 becomes null, and then the amount decides alone.
  const Case cases[] = {
      {"15:00 overlaps the window", 2, 0.2, -1, true},
      {"16:00 overlaps the window", 3, 0.2, 50, true},
      {"14:00 ended before now", 1, 5, -1, false},
      {"17:00 is past the window", 4, 5, -1, false},
      {"0.19 mm", 2, 0.19, -1, false},
      {"probability 49", 2, 0.2, 49, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a dry forecast again, so the one changed mark alone explains the
    // result.
    Hours h = dry(At("2026-06-01T13:00:00Z"));
    h.rain[c.hour] = c.mm;
    h.prob[c.hour] = c.prob;
    auto f = readForecast(w, now, utc, answer(now, 20, h));
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_EQ(f->rainSoon, c.rain);
    EXPECT_EQ(f->at, now);
    EXPECT_EQ(f->celsius, 20);
  }
  struct Frost {
    double celsius;
    int hour;
    bool frost;
  };
  // The limit lies between -0.004 and -0.005, as it does when temperatures are rounded to
  // hundredths: -0.004 becomes 0.00, which isn't below zero, and -0.005 becomes -0.01. Index 5 is
  // 18:00 today; index 20 is the morning's own mark, which no longer counts even at -5 °C.
  const Frost frosts[] = {{-0.004, 5, false}, {-0.005, 5, true}, {-5, 20, false} /* 09:00, past the morning */};
  for (const Frost& c : frosts) {
    SCOPED_TRACE(c.celsius);
    Hours h = dry(At("2026-06-01T13:00:00Z"));
    h.temp[c.hour] = c.celsius;
    auto f = readForecast(w, now, utc, answer(now, 20, h));
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_EQ(f->frost, c.frost);
  }
}

// Every case breaks one thing in an answer that is otherwise accepted, and the exact error text
// shows which check refused it.
TEST(Forecast, Refusals) {
  const platform::Location utc = *platform::LoadLocation("UTC");
  const Time now = At("2026-06-01T14:20:00Z");
  const Weather w{.RainHours = 3};
  const Time first = At("2026-06-01T13:00:00Z");
  struct Case {
    const char* name;
    std::function<void(openMeteo&)> edit;
    const char* err;  // empty: accepted
  };
  // Edges at 14:20: a reading from 12:20 passes, and one a second older doesn't. Of the hourly
  // marks, index 3 is 16:00 and index 21 is 10:00 the next day, past the morning, so its 61 °C is
  // ignored. Cut to 19 marks the forecast ends at 07:00 and is refused; 20 marks end at 08:00,
  // which is enough for a morning at 09:00.
  const Case cases[] = {
      {"60 °C", [](openMeteo& a) { a.currentCelsius = 60; }, ""},
      {"60.01 °C", [](openMeteo& a) { a.currentCelsius = 60.01; }, "no plausible temperature"},
      {"NaN", [](openMeteo& a) { a.currentCelsius = std::nan(""); }, "no plausible temperature"},
      {"null", [](openMeteo& a) { a.currentCelsius.reset(); }, "no plausible temperature"},
      {"reading 2 h old", [&](openMeteo& a) { a.currentTime = unix(now - 2h); }, ""},
      {"reading older", [&](openMeteo& a) { a.currentTime = unix(now - 2h) - 1; }, "the reading isn't from now"},
      {"reading an hour ahead", [&](openMeteo& a) { a.currentTime = unix(now + 1h) + 1; }, "the reading isn't from now"},
      {"lists of unequal length", [](openMeteo& a) { a.rain.pop_back(); }, "no hourly forecast"},
      {"no hours", [](openMeteo& a) { a = openMeteo{a.currentTime, a.currentCelsius, {}, {}, {}, {}}; }, "no hourly forecast"},
      {"out of order", [](openMeteo& a) { std::swap(a.hours[3], a.hours[4]); }, "hours out of order"},
      {"repeated hour", [](openMeteo& a) { a.hours[4] = a.hours[3]; }, "hours out of order"},
      {"501 mm", [](openMeteo& a) { a.rain[3] = 501; }, "implausible rain"},
      {"negative rain", [](openMeteo& a) { a.rain[3] = -0.1; }, "implausible rain"},
      {"hourly 61 °C", [](openMeteo& a) { a.celsius[3] = 61; }, "implausible hourly temperature"},
      {"hourly 61 °C after the morning", [](openMeteo& a) { a.celsius[21] = 61; }, ""},
      {"ends before the morning", [](openMeteo& a) { a.hours.resize(19); a.rain.resize(19); a.probability.resize(19); a.celsius.resize(19); },
       "the forecast ends before the morning"},
      {"reaches the morning", [](openMeteo& a) { a.hours.resize(20); a.rain.resize(20); a.probability.resize(20); a.celsius.resize(20); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openMeteo a = answer(now, 20, dry(first));
    c.edit(a);
    auto f = readForecast(w, now, utc, a);
    if (*c.err == 0) {
      EXPECT_TRUE(f) << f.error().Text();
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Text(), c.err);
    }
  }
}

// Berlin is two hours ahead of UTC in June. If the morning were taken as 09:00 UTC, the -3 °C at
// 08:00 UTC would count at both instants, and the first case would fail.
TEST(Forecast, MorningInTheHomesZone) {
  const platform::Location berlin = *platform::LoadLocation("Europe/Berlin");
  // 08:59 in Berlin (06:59 UTC): the morning is 09:00 the same day, so
  // hours up to 07:00 UTC take part in frost; the 07:00 mark is the morning.
  const Weather w{.RainHours = 3};
  // At 09:00 sharp the morning moves on to the next day, so one minute turns the same cold hour
  // from ignored into frost.
  for (const auto& [now, frost] : {std::pair{At("2026-06-01T06:59:00Z"), false}, {At("2026-06-01T07:00:00Z"), true}}) {
    // From 06:00 UTC the 26 marks end at 07:00 UTC the next day, which is 09:00 in Berlin, so the
    // forecast reaches the later morning too.
    Hours h = dry(At("2026-06-01T06:00:00Z"));
    h.temp[2] = -3;  // 08:00 UTC = 10:00 Berlin: after the morning at 08:59, before it at 09:00
    auto f = readForecast(w, now, berlin, answer(now, 5, h));
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_EQ(f->frost, frost);
  }
}

// The decoder judges only the JSON's shape. Absent members decode, as "{}" shows, and it is left
// to readForecast to refuse what is missing.
TEST(Forecast, DecodesHostileAnswers) {
  struct Case {
    const char* name;
    const char* body;
    const char* err;  // empty: decodes
  };
  // "full" also holds nulls in the lists, an unknown member and text after the closing brace; none
  // of these is an error. A wrong type is reported under the name of its member.
  const Case cases[] = {
      {"full", R"({"current":{"time":1,"temperature_2m":2.5},"hourly":{"time":[1],"temperature_2m":[null],"precipitation":[0],"precipitation_probability":[null]},"x":1} trailing)", ""},
      {"empty object", "{}", ""},
      {"not an object", "[]", "the answer: not an object"},
      {"time a string", R"({"current":{"time":"1"}})", "time: not an integer"},
      {"time a fraction", R"({"current":{"time":1.5}})", "time: not an integer"},
      {"temperature a string", R"({"current":{"temperature_2m":"20"}})", "temperature_2m: not a number"},
      {"hourly not a list", R"({"hourly":{"precipitation":5}})", "precipitation: not a list"},
      {"hourly times of strings", R"({"hourly":{"time":["a"]}})", "time: not a list of integers"},
      {"cut off", R"({"current":{"time":1)", "json:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = decodeOpenMeteo(c.body);
    if (*c.err == 0) {
      EXPECT_TRUE(a) << a.error().Text();
    } else {
      ASSERT_FALSE(a);
      // Only the start is compared, because after "json:" comes the parser's own text.
      EXPECT_TRUE(a.error().Text().starts_with(c.err)) << a.error().Text();
    }
  }
}

// Unix seconds past what a nanosecond time point holds (about ±292 years) are
// a malformed answer, in the reading and in the hours; the last accepted
// values go through the forecast's arithmetic without overflow.
TEST(Forecast, TimesOutOfRange) {
  const std::int64_t lim = kMaxUnixSeconds;
  // Keeps the bound from being set so low that real dates are refused.
  ASSERT_GT(lim, std::int64_t{9'000'000'000});  // past the year 2255
  struct Case {
    const char* name;
    std::string secs;
    bool ok;                 // decodes
    // Read only for values that decode; the refused ones leave it empty.
    const char* hoursErr;    // what readForecast says of it as the last hour; empty: a forecast
  };
  // Both sides of both bounds, then the ends of int64. The last case, 9223372037 s, is just above
  // the 9223372036.85 s that an int64 of nanoseconds can hold. As the last hour, the largest
  // accepted value still follows now and gives a forecast; its negative comes before now and is
  // out of order.
  const Case cases[] = {
      {"last accepted", std::to_string(lim), true, ""},
      {"first refused", std::to_string(lim + 1), false, ""},
      {"last accepted before 1970", std::to_string(-lim), true, "hours out of order"},
      {"first refused before 1970", std::to_string(-lim - 1), false, ""},
      {"largest int64", "9223372036854775807", false, ""},
      {"smallest int64", "-9223372036854775808", false, ""},
      {"the nanoseconds' own limit", "9223372037", false, ""},
  };
  const platform::Location utc = *platform::LoadLocation("UTC");
  const Time now = At("2026-06-01T14:20:00Z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is tried in two places: as the time of the reading, and as the second of two
    // hourly marks beside a good reading.
    const std::string reading = fmt::format(R"({{"current":{{"time":{},"temperature_2m":12.5}}}})", c.secs);
    const std::string hours = fmt::format(
        R"({{"current":{{"time":{},"temperature_2m":12.5}},"hourly":{{"time":[{},{}],"temperature_2m":[1,1],)"
        R"("precipitation":[1,1],"precipitation_probability":[90,90]}}}})",
        unix(now), unix(now), c.secs);
    for (const std::string& body : {reading, hours}) {
      auto a = decodeOpenMeteo(body);
      ASSERT_EQ(a.has_value(), c.ok) << body;
      // The text names the refused number and is the same for both bodies.
      if (!c.ok) EXPECT_EQ(a.error().Text(), "time: " + c.secs + " is out of range");
    }
    if (c.ok) {
      // The edges go through the forecast's hour arithmetic without overflow.
      auto f = readForecast(Weather{.RainHours = 3}, now, utc, *decodeOpenMeteo(reading));
      // Either accepted edge lies centuries from now, so as a reading it decodes but fails the
      // check of its age.
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Text(), "the reading isn't from now");
      f = readForecast(Weather{.RainHours = 3}, now, utc, *decodeOpenMeteo(hours));
      EXPECT_EQ(f ? "" : f.error().Text(), c.hoursErr);
      continue;
    }
    // The same values handed over without the decoder.
    openMeteo direct = answer(now, 20, dry(At("2026-06-01T13:00:00Z")));
    // Here readForecast can't lean on the decoder's bound: the largest int64 of seconds, turned
    // into nanoseconds, would overflow. It has to refuse such a value on its own, in the hours as
    // well as in the reading.
    direct.hours.back() = std::stoll(c.secs);
    EXPECT_FALSE(readForecast(Weather{.RainHours = 3}, now, utc, direct));
    direct = answer(now, 20, dry(At("2026-06-01T13:00:00Z")));
    direct.currentTime = std::stoll(c.secs);
    EXPECT_FALSE(readForecast(Weather{.RainHours = 3}, now, utc, direct));
  }
}

// Every cut of a real-shaped answer is refused or read, never a crash, and a
// cut answer never passes as a forecast.
TEST(Forecast, EveryTruncation) {
  const platform::Location utc = *platform::LoadLocation("UTC");
  const Time now = At("2026-06-01T14:20:00Z");
  // The temperatures run from 5 to 30 and serve as rain and probability as well, which keeps all
  // three lists within their plausible ranges.
  std::string times, temps;
  for (int i = 0; i < 26; ++i) {
    times += fmt::format("{}{}", i == 0 ? "" : ",", unix(At("2026-06-01T13:00:00Z")) + 3600 * i);
    temps += fmt::format("{}{}", i == 0 ? "" : ",", 5 + i);
  }
  const std::string full = fmt::format(
      R"({{"current":{{"time":{},"temperature_2m":12.5}},"hourly":{{"time":[{}],"temperature_2m":[{}],)"
      R"("precipitation":[{}],"precipitation_probability":[{}]}}}})",
      unix(now), times, temps, temps, temps);
  // The whole text must give a forecast first; otherwise the loop below would pass whatever the
  // cuts did.
  ASSERT_TRUE(readForecast(Weather{.RainHours = 3}, now, utc, *decodeOpenMeteo(full)));
  // Stops one short of the full length, so even the cut that lacks only the last brace is tried.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto a = decodeOpenMeteo(std::string_view(full).substr(0, n));
    // A cut may fail in either step. If the decoder lets it through, readForecast must refuse it.
    if (a) {
      EXPECT_FALSE(readForecast(Weather{.RainHours = 3}, now, utc, *a)) << n;
    }
  }
}

// Coordinates are kept in ten-thousandths of a degree and sent with two decimals: 525200 becomes
// 52.52 and -37000 becomes -3.70. The whole string is compared, so the order of the parameters and
// the escaped commas (%2C) count too.
TEST(Forecast, RequestAddress) {
  EXPECT_EQ(forecastURL(Weather{.Latitude = 525200, .Longitude = -37000}),
            "https://api.open-meteo.com/v1/forecast?current=temperature_2m&forecast_days=2"
            "&hourly=temperature_2m%2Cprecipitation%2Cprecipitation_probability&latitude=52.52&longitude=-3.70"
            "&past_hours=1&timeformat=unixtime&timezone=UTC");
}

// The forecast service on loopback under its real name, over TLS.
struct FakeForecast {
  // Called through this for each request, so tests can swap it between fetches. It stands before
  // srv and thus outlives the server, whose handler uses it; the object must stay where it was
  // built.
  std::function<http::ServerResponse(const http::ServerRequest&)> answer;
  std::unique_ptr<http::testing::TestServer> srv = http::testing::TestServer::Start(
      [this](const http::ServerRequest& r) { return answer(r); },
      {.tls = true, .common_name = "api.open-meteo.com", .dns_names = {"api.open-meteo.com"}});
  // Must come after srv: members are initialised in the order of declaration, and options() reads
  // the server's certificate and port.
  http::Client client{options()};

  http::ClientOptions options() const {
    http::ClientOptions o;
    o.timeout = 30s;
    o.tls.ca_pem = srv->CertPEM();
    // Sends connections meant for the service's port 443 to the loopback port. The URL and the
    // name checked against the certificate stay the real ones.
    o.connect_to = {fmt::format("api.open-meteo.com:443:127.0.0.1:{}", srv->Port())};
    return o;
  }
};

// The hours are fixed from 13:00 on June 1; now sets only the time of the reading. Index 6 (19:00)
// is at -1.5 °C, so the forecast has frost, and rainAt15 lands on index 2. All probabilities are
// null.
std::string body(Time now, double celsius, double rainAt15) {
  std::string times, temps, rain, prob;
  for (int i = 0; i < 26; ++i) {
    const char* sep = i == 0 ? "" : ",";
    times += fmt::format("{}{}", sep, unix(At("2026-06-01T13:00:00Z")) + 3600 * i);
    temps += fmt::format("{}{}", sep, i == 6 ? "-1.5" : "8");
    rain += fmt::format("{}{}", sep, i == 2 ? rainAt15 : 0.0);
    prob += fmt::format("{}null", sep);
  }
  return fmt::format(R"({{"latitude":52.52,"current":{{"time":{},"temperature_2m":{}}},"hourly":{{"time":[{}],)"
                     R"("temperature_2m":[{}],"precipitation":[{}],"precipitation_probability":[{}]}}}})",
                     unix(now), celsius, times, temps, rain, prob);
}

TEST(WeatherAccessory, FetchesAndShows) {
  FakeForecast svc;
  // The zone is pinned to UTC because the morning is 09:00 in the helper's zone.
  Bench b({.Weather = 1}, [](Config& c) { c.Location = *platform::LoadLocation("UTC"); });
  b.SetNow(At("2026-06-01T14:20:00Z"));
  b.Add();
  svc.answer = [&](const http::ServerRequest&) {
    return http::ServerResponse{200, {{"Content-Type", "application/json"}}, body(b.Now(), 21.5, 0.3)};
  };
  const auto ctx = platform::Context::Background();
  // Nothing is fetched before a location is set.
  ASSERT_TRUE(b.weather().FetchWeather(ctx, svc.client));
  EXPECT_TRUE(svc.srv->Requests().empty());
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "14");

  // Integers are little-endian in TLV: c8 02 08 00 is 0x000802c8, or 525 000.
  EXPECT_EQ(b.Write(900, kSettings, 0x15, "02 c8 02 08 00"), "SUCCESS");  // 525 000 = 52.5°
  EXPECT_EQ(b.Write(900, kSettings, 0x16, "06 41 77 1b 00"), "CONSTRAINT_ERROR") << "1 800 001";
  // The change works on a copy of the settings in effect, so the latitude written above stays and
  // shows up in the request below.
  ASSERT_TRUE(b.weather().SetWeather([](Weather& w) -> platform::Result<void> {
    w.Longitude = 134000;
    w.Set = true;
    return {};
  }));
  ASSERT_TRUE(b.weather().FetchWeather(ctx, svc.client));
  const auto reqs = svc.srv->Requests();
  // Exactly one request, which also shows that the fetch before the location asked nothing.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target,
            "/v1/forecast?current=temperature_2m&forecast_days=2&hourly=temperature_2m%2Cprecipitation%2C"
            "precipitation_probability&latitude=52.50&longitude=13.40&past_hours=1&timeformat=unixtime&timezone=UTC");
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "01 66 08");  // 21.50
  // 08 is false in TLV, 09 is true. The 0.3 mm at 15:00 falls within the three hours after 14:20,
  // and the -1.5 °C at 19:00 comes before the morning.
  EXPECT_EQ(b.Read(901, kBooleanState, 0x0000), "08") << "rain soon: open";
  EXPECT_EQ(b.Read(902, kBooleanState, 0x0000), "08") << "frost tonight: open";
  // The time of the forecast as four little-endian bytes of Unix seconds.
  EXPECT_EQ(b.Read(900, kSettings, 0x19), fmt::format("06 {:02x} {:02x} {:02x} {:02x}", unix(b.Now()) & 0xff,
                                                       (unix(b.Now()) >> 8) & 0xff, (unix(b.Now()) >> 16) & 0xff,
                                                       (unix(b.Now()) >> 24) & 0xff));

  // Rain hours change keeps the values; a new latitude forgets them.
  ASSERT_TRUE(b.weather().SetWeather([](Weather& w) -> platform::Result<void> {
    w.RainHours = 6;
    return {};
  }));
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "01 66 08");
  // c9 instead of c8 is 525 001: even a ten-thousandth of a degree is another place, and values
  // for the old one must go at once, without waiting for a fetch.
  EXPECT_EQ(b.Write(900, kSettings, 0x15, "02 c9 02 08 00"), "SUCCESS");
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "14");
  EXPECT_EQ(b.Read(901, kBooleanState, 0x0000), "09");
  // Without a forecast the time is 0, which TLV writes in one byte instead of four.
  EXPECT_EQ(b.Read(900, kSettings, 0x19), "04 00");

  // A forecast more than 2 hours old is cleared by the next pass.
  ASSERT_TRUE(b.weather().FetchWeather(ctx, svc.client));
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "01 66 08");
  // Exactly 2 hours is still young enough. The values are expected gone once both ticks below have
  // passed, at 2 h 11 s.
  b.Tick(2h);
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "01 66 08");
  b.Tick(1s);
  b.Tick(10s);
  EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "14");
  EXPECT_EQ(b.Read(902, kBooleanState, 0x0000), "09");
}

TEST(WeatherAccessory, SettingsBounds) {
  Bench b({.Weather = 1});
  b.Add();
  struct Case {
    const char* name;
    Weather w;
    const char* err;
  };
  // The first case sits on the limits and is accepted: 900 000 is 90°, and a frost of -1000 is -10
  // °C in hundredths. The others go past one limit each.
  const Case cases[] = {
      {"latitude 90", {.Latitude = 900000, .RainHours = 24, .Frost = -1000}, ""},
      {"latitude over 90", {.Latitude = 900001}, "latitude is ±90°, longitude ±180°"},
      {"longitude under -180", {.Longitude = -1800001}, "latitude is ±90°, longitude ±180°"},
      {"rain hours 25", {.RainHours = 25}, "rain hours are 1 to 24, frost ±10 °C"},
      {"rain hours -1", {.RainHours = -1}, "rain hours are 1 to 24, frost ±10 °C"},
      {"frost -1001", {.RainHours = 3, .Frost = -1001}, "rain hours are 1 to 24, frost ±10 °C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = b.weather().SetWeather([&](Weather& w) -> platform::Result<void> {
      w = c.w;
      return {};
    });
    if (*c.err == 0) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
  // Still the value of the first case: a refused change leaves the stored settings as they were.
  EXPECT_EQ(b.weather().WeatherSettings().Latitude, 900000);
  EXPECT_EQ(b.Write(900, kSettings, 0x17, "04 00"), "CONSTRAINT_ERROR") << "rain hours 0: the setter refuses";
  // The time of the forecast can be read but not written.
  EXPECT_EQ(b.Write(900, kSettings, 0x19, "04 00"), "UNSUPPORTED_WRITE");
  // 0x18 is 24, the rain hours of the first case; the refused 0 hasn't replaced them.
  EXPECT_EQ(b.Read(900, kSettings, 0x17), "04 18");
  Bench none({});
  EXPECT_EQ(none.weather().SetWeather([](Weather&) -> platform::Result<void> { return {}; }).error().Text(), "no weather");
}

TEST(WeatherAccessory, FailuresKeepValuesAndHideTheService) {
  FakeForecast svc;
  Bench b({.Weather = 1}, [](Config& c) { c.Location = *platform::LoadLocation("UTC"); });
  b.SetNow(At("2026-06-01T14:20:00Z"));
  b.Add();
  ASSERT_TRUE(b.weather().SetWeather([](Weather& w) -> platform::Result<void> {
    w = Weather{.Latitude = 1, .Longitude = 2, .Set = true, .RainHours = 3};
    return {};
  }));
  const auto ctx = platform::Context::Background();
  // A good fetch first, so that the failures below have values they could destroy.
  svc.answer = [&](const http::ServerRequest&) { return http::ServerResponse{200, {}, body(b.Now(), 20, 0)}; };
  auto first = b.weather().FetchWeather(ctx, svc.client);
  ASSERT_TRUE(first) << first.error().Text();
  struct Case {
    const char* name;
    http::ServerResponse resp;
    const char* err;
  };
  // The failures come from every stage: HTTP status, decoder, forecast rules and size. The last
  // body is 2 MiB of well-formed JSON, so its "json:" error comes from the length; read whole, it
  // would fail for its missing temperature instead.
  const Case cases[] = {
      {"503", {503, {}, "down"}, "weather: 503 Service Unavailable"},
      {"wrong type", {200, {}, R"({"current":{"temperature_2m":"warm"}})"}, "weather: temperature_2m: not a number"},
      {"missing fields", {200, {}, "{}"}, "weather: no plausible temperature"},
      {"old reading", {200, {}, body(b.Now() - 3h, 20, 0)}, "weather: the reading isn't from now"},
      {"over a MiB", {200, {}, "{\"x\":\"" + std::string(2u << 20, 'a') + "\"}"}, "weather: json:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.answer = [&](const http::ServerRequest&) { return c.resp; };
    auto r = b.weather().FetchWeather(ctx, svc.client);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with(c.err)) << r.error().Text();
    // 0x07d0 is 2000, or 20.00 °C. The bench's clock stands still here, so the values can't have
    // aged out either.
    EXPECT_EQ(b.Read(900, 0x0402, 0x0000), "01 d0 07") << "the last forecast stays";
  }
  // Nobody listens: the cause alone, without the service's name or address.
  http::ClientOptions o;
  o.timeout = 5s;
  o.connect_to = {"api.open-meteo.com:443:127.0.0.1:1"};
  http::Client nowhere{o};
  auto r = b.weather().FetchWeather(ctx, nowhere);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("weather: ")) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("open-meteo"), std::string::npos) << r.error().Text();
  // The query holds the home's coordinates, so no part of the address may reach the error.
  EXPECT_EQ(r.error().Text().find("latitude"), std::string::npos) << r.error().Text();
}

TEST(WeatherAccessory, LoopFetchesOnNudgeAndEnds) {
  FakeForecast svc;
  // TrySend drops a line when the channel is full, so logging can't block the loop.
  platform::Chan<std::string> logged(8);
  Bench b({.Weather = 1}, [&](Config& c) { c.Logf = [&](std::string_view m) { (void)logged.TrySend(std::string(m)); }; });
  b.Add();
  // A failing answer makes each fetch leave a line in the log, which is what the test waits for.
  svc.answer = [&](const http::ServerRequest&) { return http::ServerResponse{503, {}, ""}; };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto loop = platform::Go("weather", [&, ctx = ctx] { b.h->RunWeather(ctx, svc.client); });
  ASSERT_TRUE(b.weather().SetWeather([](Weather& w) -> platform::Result<void> {
    w.Set = true;
    return {};
  }));
  // The limit is in real time and only keeps a broken loop from hanging the test.
  auto [wait, stop] = platform::WithTimeout(platform::Context::Background(), 60s);
  auto line = logged.Recv(wait);
  stop();
  // The loop is ended and joined before the first ASSERT. A failed ASSERT returns at once, and the
  // loop uses svc and b by reference.
  cancel();
  loop.join();
  ASSERT_TRUE(line) << "the nudge fetches";
  EXPECT_EQ(*line, "weather: 503 Service Unavailable");
  // The loop's first fetch may already see the location, so one or two.
  EXPECT_GE(svc.srv->Requests().size(), 1u);
}

}  // namespace
}  // namespace brivanta::helper

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace http = platform::http;

// Between nudges the loop fetches every 30 minutes on the helper's clock.
TEST(WeatherAccessory, LoopFetchesEveryHalfHourOnItsClock) {
  FakeForecast svc;
  // The handler reports each request here, so the test can wait for a fetch instead of sleeping.
  platform::Chan<int> asked(8);
  svc.answer = [&](const http::ServerRequest&) {
    (void)asked.TrySend(1);
    return http::ServerResponse{503, {}, ""};
  };
  Bench b({.Weather = 1});
  b.Add();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup loop;
  loop.Go("weather", [&, ctx = ctx] { b.h->RunWeather(ctx, svc.client); });
  // Ends the loop however the test ends, before the group waits for it.
  struct ender {
    platform::CancelFunc end;
    // After a passing test this is the second call of the same cancel function.
    ~ender() { end(); }
  } ending{cancel};
  // The loop must have set its timer before the test goes on; only then is its first pass, which
  // asks nothing, surely over.
  ASSERT_TRUE(b.clock.WaitForTimers(1)) << "the first pass waits";
  auto fetched = [&] {
    auto [wait, stop] = platform::WithTimeout(platform::Context::Background(), 10s);
    const bool got = static_cast<bool>(asked.Recv(wait));
    stop();
    return got;
  };
  // Without a location the first pass asks nothing; setting one nudges.
  ASSERT_TRUE(b.weather().SetWeather([](Weather& w) -> platform::Result<void> {
    w.Set = true;
    return {};
  }));
  ASSERT_TRUE(fetched()) << "the nudge fetches";
  ASSERT_TRUE(b.clock.WaitForTimers(1));
  // The nudge starts the interval anew: the next fetch is due a full 30 minutes after the nudged
  // one.
  EXPECT_TRUE(b.clock.DueIn(30min));
  b.Advance(30min);
  EXPECT_TRUE(fetched()) << "the half hour fetches";
  cancel();
  loop.Wait();
  // One for the nudge and one for the half hour; the first pass without a location adds none.
  EXPECT_EQ(svc.srv->Requests().size(), 2u);
}

}  // namespace
}  // namespace brivanta::helper
