/*
 * Fetches the forecast in a loop and shows it as a temperature sensor and two contacts, for rain
 * and frost. RunWeather calls FetchWeather, which stores the result in forecast_; reportLocked
 * turns that into an action on the clusters, queued through the open Change. SetWeather stores new
 * settings, drops a forecast for another place and nudges the loop to fetch at once. forecast_ is
 * read and written only while a Change is open, and without a configured accessory eps_ stays
 * empty and nothing is fetched or shown.
 */
#include "internal/helper/weather_kind.h"

#include <limits>

#include "internal/helper/layout.h"
#include "internal/helper/outbound.h"
#include "internal/helper/weather.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

constexpr tandrel::dm::DeviceType kWeatherSensorType{0x0302, 2};
constexpr std::size_t kForecastBytes = 1u << 20;
constexpr std::int64_t kMostRainHours = 24;
// How long a forecast counts, and how often it is fetched.
constexpr auto kForecastFresh = std::chrono::hours(2);
// A forecast lives for four of these intervals, so a few failed fetches in a row don't blank the
// sensors.
constexpr auto kFetchEvery = std::chrono::minutes(30);

}  // namespace

WeatherKind::WeatherKind(Core& core, derivedPass& pass) : core_(core) {
  // Both contacts start as true, the closed state that reportLocked also gives while nothing is
  // known. The pass is joined even without the accessory; the report is then empty.
  if (core_.Cfg().Weather == 1) {
    eps_ = endpoints{std::make_shared<cluster::TemperatureMeasurement>(), cluster::NewBooleanState(true),
                     cluster::NewBooleanState(true), std::make_shared<settings>(*this, 1)};
  }
  pass.Join(*this);
}

helper::Weather WeatherKind::settingsLocked(Change& c) const {
  // Callers get the settings in effect, not the stored ones: rain hours 0 reads as 3. SetWeather
  // starts from this copy too, so its next save stores the 3.
  helper::Weather w = c.State().Weather.value_or(helper::Weather{});
  if (w.RainHours == 0) w.RainHours = 3;
  return w;
}

helper::Weather WeatherKind::WeatherSettings() {
  Change c(core_);
  return settingsLocked(c);
}

std::tuple<Time, bool, double> WeatherKind::TempLocked(Time now) const {
  const helper::forecast& f = forecast_;
  // A default time marks an empty forecast. At exactly two hours the forecast still counts; after
  // that the temperature, rain and frost all turn unknown together.
  if (!eps_ || f.at == Time{} || now - f.at > kForecastFresh) return {Time{}, false, 0};
  return {f.at, true, f.celsius};
}

Time WeatherKind::WeatherUpdated() {
  const Time now = core_.Now();
  Change c(core_);
  return std::get<0>(TempLocked(now));
}

Actions WeatherKind::reportLocked(Time now) const {
  if (!eps_) return {};
  const auto [at, known, celsius] = TempLocked(now);
  const bool rain = known && forecast_.rainSoon;
  const bool frost = known && forecast_.frost;
  // Contacts read open while the condition holds; closed while unknown.
  return {[ep = *eps_, known, celsius, rain, frost] {
    ep.temp->SetCelsius(known ? celsius : std::numeric_limits<double>::quiet_NaN());
    ep.rain->Set(!rain);
    ep.frost->Set(!frost);
  }};
}

// Judging the age again here lets an old forecast turn unknown even when no fetch succeeds.
void WeatherKind::DeriveLocked(Change& c, Time now) { c.Then(reportLocked(now)); }

platform::Result<void> WeatherKind::SetWeather(
    const std::function<platform::Result<void>(helper::Weather&)>& change) {
  if (!eps_) return platform::Fail("no weather");
  platform::Result<void> saved;
  {
    Change c(core_);
    const helper::Weather old = settingsLocked(c);
    // The change works on a copy, so a refusal by it or by the range checks leaves the stored
    // settings as they were. Coordinates are in ten-thousandths of a degree (900000 is 90°) and
    // frost is in hundredths (1000 is 10 °C).
    helper::Weather w = old;
    if (auto r = change(w); !r) return r;
    if (w.Latitude < -900000 || w.Latitude > 900000 || w.Longitude < -1800000 || w.Longitude > 1800000) {
      return platform::Fail("latitude is ±90°, longitude ±180°");
    }
    if (w.RainHours < 1 || w.RainHours > kMostRainHours || w.Frost < -1000 || w.Frost > 1000) {
      return platform::Fail(platform::Errorf("rain hours are 1 to {}, frost ±10 °C", kMostRainHours));
    }
    c.State().Weather = w;
    c.Save();
    // A new place makes the old forecast meaningless.
    if (w.Latitude != old.Latitude || w.Longitude != old.Longitude || w.Set != old.Set) forecast_ = {};
    // This follows the reset of forecast_, so after a move the sensors go to unknown at once
    // instead of showing the old place until the next fetch.
    c.Then(reportLocked(core_.Now()));
    // The result is only kept here and returned at the end: after a failed save the new settings
    // are in effect all the same, so they are still reported and fetched for.
    saved = c.Done();
  }
  // The list includes 0x19, the time of the forecast, because a new place resets it.
  eps_->set->Changed({0x15, 0x16, 0x17, 0x18, 0x19});
  (void)nudge_.TrySend(true);
  return saved;
}

platform::Result<void> WeatherKind::FetchWeather(const platform::Context& ctx, const platform::http::Client& client) {
  // The settings are copied out first, so no Change is open during the request. An error on the
  // way leaves forecast_ alone, and the last good forecast stays in use until it is too old.
  helper::Weather w = WeatherSettings();
  if (!eps_ || !w.Set) return {};
  platform::http::Request req;
  req.url = forecastURL(w);
  req.body_limit = kForecastBytes;
  auto resp = client.Do(ctx, req);
  if (!resp) return platform::Fail(platform::Wrap(transportError(resp.error(), req.url), "weather"));
  if (resp->status != 200) return platform::Fail(platform::Errorf("weather: {}", resp->Status()));
  auto answer = decodeOpenMeteo(resp->body);
  if (!answer) return platform::Fail(platform::Wrap(answer.error(), "weather"));
  const Time now = core_.Now();
  auto f = readForecast(w, now, core_.Cfg().Location, *answer);
  if (!f) return platform::Fail(platform::Wrap(f.error(), "weather"));
  Change c(core_);
  // Settings changed during the fetch: their nudge fetches again.
  forecast_ = settingsLocked(c) == w ? *f : helper::forecast{};
  c.Then(reportLocked(now));
  return {};
}

void WeatherKind::RunWeather(const platform::Context& ctx, const platform::http::Client& client) {
  if (!eps_) return;
  for (;;) {
    if (auto r = FetchWeather(ctx, client); !r && !ctx.Done()) core_.Cfg().Logf(r.error().Text());
    // The wait ends in one of three ways: a nudge arrives, the timer cancels this inner context
    // after 30 minutes, or the outer context ends. Without a nudge, only the outer context tells
    // the last two apart, and just that case leaves the loop.
    auto [wait, cancel] = platform::WithCancel(ctx);
    platform::Clock::Timer due = core_.Cfg().Clock->AfterFunc(kFetchEvery, cancel);
    auto nudged = nudge_.Recv(wait);
    due.Stop();
    cancel();
    if (!nudged && ctx.Done()) return;
  }
}

platform::Result<void> WeatherKind::Add(const AddFunc& add, Time) {
  if (!eps_) return {};
  const endpoints& ep = *eps_;
  // The numbers must agree with Manifest, which gives 900 as the base, a count of three, and the
  // parts at offsets 0, 1 and 2.
  if (auto r = add(endpoint(900, {kWeatherSensorType, kBridgedNode}, 1),
                   {Core::NewIdentify(), ep.temp, core_.Info("Weather", 1), ep.set});
      !r) {
    return r;
  }
  if (auto r = add(endpoint(901, {kContactSensor}, 900), {Core::NewIdentify(), ep.rain}); !r) return r;
  return add(endpoint(902, {kContactSensor}, 900), {Core::NewIdentify(), ep.frost});
}

ManifestKind WeatherKind::Manifest() const {
  using S = ManifestSetting;
  // The limits repeat those enforced by SetWeather and must change with them. Scale is the divisor
  // for display: latitude 525200 with 10000 is 52.52°.
  return {"weather", "Brivanta Weather", "Weather", core_.Cfg().Weather, 1, "-weather", 900, 3,
          {manifestPart("temperature", 0, "temperature"), manifestPart("rainSoon", 1, "contact", "open"),
           manifestPart("frostTonight", 2, "contact", "open")},
          {S{.Role = "latitude", .Attribute = 0x15, .Type = "int", .Min = -900000, .Max = 900000, .Unit = "°",
             .Scale = 10000, .Manage = true},
           S{.Role = "longitude", .Attribute = 0x16, .Type = "int", .Min = -1800000, .Max = 1800000, .Unit = "°",
             .Scale = 10000, .Manage = true},
           S{.Role = "rainHours", .Attribute = 0x17, .Type = "uint", .Min = 1, .Max = 24, .Unit = "h"},
           S{.Role = "frost", .Attribute = 0x18, .Type = "int", .Min = -1000, .Max = 1000, .Unit = "°C", .Scale = 100},
           S{.Role = "updated", .Attribute = 0x19, .Type = "uint", .Max = 4294967295, .Unit = "unix",
             .ReadOnly = true}}};
}

const dm::Info& WeatherKind::SettingsInfo() const {
  // Built once, on the first call. The numbers must match the cases in ReadSetting and
  // WriteSetting.
  static const dm::Info info = settingsInfo(
      {managedSetting(0x0015), managedSetting(0x0016), rwSetting(0x0017), rwSetting(0x0018), roSetting(0x0019)});
  return info;
}

platform::Result<void> WeatherKind::ReadSetting(std::int64_t, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  const helper::Weather s = WeatherSettings();
  switch (attribute) {
    case 0x15: w.Int(tag, s.Latitude); return {};
    case 0x16: w.Int(tag, s.Longitude); return {};
    case 0x17: w.Uint(tag, static_cast<std::uint64_t>(s.RainHours)); return {};
    case 0x18: w.Int(tag, s.Frost); return {};
    case 0x19: {
      const Time at = WeatherUpdated();
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
      // No current forecast reads as 0. A time before 1970 does too, since the cast to unsigned
      // would turn it into a huge number.
      w.Uint(tag, at == Time{} || secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
      return {};
    }
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> WeatherKind::WriteSetting(std::int64_t, std::uint32_t attribute, const dm::WriteValue& v) {
  static constexpr std::int64_t bounds[] = {900000, 1800000, 24, 1000};
  // Indexed by attribute less 0x15, so the order is latitude, longitude, rain hours, frost. The
  // check on the next line keeps the index within 0 to 3 and also turns away writes to the
  // read-only 0x19.
  if (attribute < 0x15 || attribute > 0x18) return settingsStatus(im::Status::kUnsupportedWrite);
  auto x = writeInt(v, bounds[attribute - 0x15]);
  if (!x) return platform::Fail(x.error());
  // SetWeather still applies the exact ranges: rain hours 0, for example, is refused there.
  return asConstraint(SetWeather([attribute, x = *x](helper::Weather& w) -> platform::Result<void> {
    switch (attribute) {
      // Writing either coordinate marks the place as set, without which FetchWeather asks for
      // nothing.
      case 0x15: w.Latitude = x; w.Set = true; break;
      case 0x16: w.Longitude = x; w.Set = true; break;
      case 0x17: w.RainHours = x; break;
      default: w.Frost = x; break;
    }
    return {};
  }));
}

}  // namespace brivanta::helper
