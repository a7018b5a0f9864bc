#include "internal/drivers/hue/config.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/duration.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using namespace std::chrono;

namespace {

constexpr auto kDefaultTimeout = seconds(10);

// One field of a record: its JSON key and how a value is stored.
template <typename T>
struct Field {
  const char* key;
  std::function<Result<void>(const json::Json&, T&)> set;
};

// The field a key names: an exact match first, else one that differs only in
// letter case.
template <typename T>
const Field<T>* Find(std::string_view key, const std::vector<Field<T>>& fields) {
  for (const auto& f : fields) {
    if (key == f.key) return &f;
  }
  for (const auto& f : fields) {
    const std::string_view fv(f.key);
    if (key.size() == fv.size() && std::equal(key.begin(), key.end(), fv.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &f;
    }
  }
  return nullptr;
}

template <typename T>
Result<void> DecodeObject(const json::Json& v, T& out, const std::vector<Field<T>>& fields, std::string_view what) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(Errorf("json: cannot unmarshal {} into {}", v.type_name(), what));
  for (const auto& [key, val] : v.items()) {
    const Field<T>* f = Find(key, fields);
    if (f == nullptr) return Fail(Errorf("json: unknown field \"{}\"", key));
    if (val.is_null() && std::string_view(f->key) != "start_xy" && std::string_view(f->key) != "end_xy" &&
        std::string_view(f->key) != "stop_if_off" && std::string_view(f->key) != "dials") {
      continue;  // null leaves the zero value
    }
    if (auto r = f->set(val, out); !r) return r;
  }
  return {};
}

Result<void> Wrong(const json::Json& v, std::string_view key, std::string_view type) {
  return Fail(Errorf("json: cannot unmarshal {} into field {} of type {}", v.type_name(), key, type));
}

template <typename T>
Field<T> Text(const char* key, std::string T::*m) {
  return {key, [=](const json::Json& v, T& o) -> Result<void> {
            if (!v.is_string()) return Wrong(v, key, "string");
            o.*m = v.get<std::string>();
            return {};
          }};
}

template <typename T>
Field<T> Number(const char* key, double T::*m) {
  return {key, [=](const json::Json& v, T& o) -> Result<void> {
            if (!v.is_number()) return Wrong(v, key, "float64");
            o.*m = v.get<double>();
            return {};
          }};
}

template <typename T, typename I>
Field<T> Integer(const char* key, I T::*m) {
  return {key, [=](const json::Json& v, T& o) -> Result<void> {
            if (v.is_number_integer()) {
              o.*m = static_cast<I>(v.get<std::int64_t>());
              return {};
            }
            if (v.is_number_float()) {
              const double d = v.get<double>();
              if (d == std::floor(d) && std::abs(d) < 9e15) {
                o.*m = static_cast<I>(d);
                return {};
              }
            }
            return Wrong(v, key, "int");
          }};
}

template <typename T>
Field<T> Flag(const char* key, bool T::*m) {
  return {key, [=](const json::Json& v, T& o) -> Result<void> {
            if (!v.is_boolean()) return Wrong(v, key, "bool");
            o.*m = v.get<bool>();
            return {};
          }};
}

Result<Duration> DecodeDuration(const json::Json& v) {
  if (!v.is_string()) {
    return Fail(Errorf("duration must be a string like \"25s\": json: cannot unmarshal {} into Go value of type string",
                       v.type_name()));
  }
  auto d = platform::ParseDuration(v.get<std::string>());
  if (!d) return Fail(d.error());
  return *d;
}

template <typename T>
Field<T> Span(const char* key, Duration T::*m) {
  return {key, [=](const json::Json& v, T& o) -> Result<void> {
            auto d = DecodeDuration(v);
            if (!d) return Fail(d.error());
            o.*m = *d;
            return {};
          }};
}

Result<XYPoint> DecodePoint(const json::Json& v) {
  static const std::vector<Field<XYPoint>> fields = {Number("x", &XYPoint::X), Number("y", &XYPoint::Y)};
  XYPoint p;
  if (auto r = DecodeObject(v, p, fields, "a point"); !r) return Fail(r.error());
  return p;
}

Field<Fade> OptPoint(const char* key, std::optional<XYPoint> Fade::*m) {
  return {key, [=](const json::Json& v, Fade& o) -> Result<void> {
            if (v.is_null()) {
              o.*m = std::nullopt;
              return {};
            }
            auto p = DecodePoint(v);
            if (!p) return Fail(p.error());
            o.*m = *p;
            return {};
          }};
}

const std::vector<Field<Bridge>>& BridgeFields() {
  static const std::vector<Field<Bridge>> f = {Text("bridge_ip", &Bridge::BridgeIP),
                                               Text("bridge_id", &Bridge::BridgeID), Text("app_key", &Bridge::AppKey),
                                               Span("timeout", &Bridge::Timeout)};
  return f;
}

const std::vector<Field<Light>>& LightFields() {
  static const std::vector<Field<Light>> f = {Text("name", &Light::Name),        Text("label", &Light::Label),
                                              Text("light_id", &Light::LightID), Text("zone_id", &Light::ZoneID),
                                              Span("pace", &Light::Pace),        Flag("expose", &Light::Expose)};
  return f;
}

const std::vector<Field<Fade>>& FadeFields() {
  static const std::vector<Field<Fade>> f = {
      Text("name", &Fade::Name),
      Text("light", &Fade::Light),
      Text("at", &Fade::At),
      Span("catch_up", &Fade::CatchUp),
      Number("start_brightness", &Fade::StartBrightness),
      Number("end_brightness", &Fade::EndBrightness),
      Number("min_brightness", &Fade::MinBrightness),
      Number("start_kelvin", &Fade::StartKelvin),
      Number("end_kelvin", &Fade::EndKelvin),
      OptPoint("start_xy", &Fade::StartXY),
      OptPoint("end_xy", &Fade::EndXY),
      Number("color_tail", &Fade::ColorTail),
      Span("lead_in", &Fade::LeadIn),
      Number("lead_kelvin", &Fade::LeadKelvin),
      {"palette",
       [](const json::Json& v, Fade& o) -> Result<void> {
         if (!v.is_array()) return Wrong(v, "palette", "[]hue.XYPoint");
         o.Palette.clear();
         for (const json::Json& e : v) {
           auto p = DecodePoint(e);
           if (!p) return Fail(p.error());
           o.Palette.push_back(*p);
         }
         return {};
       }},
      Number("warm_arc", &Fade::WarmArc),
      Number("amber_arc", &Fade::AmberArc),
      Number("keep_spread", &Fade::KeepSpread),
      Integer("seed", &Fade::Seed),
      Number("jitter", &Fade::Jitter),
      Number("wander", &Fade::Wander),
      Span("wander_period", &Fade::WanderPeriod),
      Number("reanchor", &Fade::Reanchor),
      Integer("reanchor_sample", &Fade::ReanchorSample),
      Number("curve", &Fade::Curve),
      Number("color_curve", &Fade::ColorCurve),
      Number("overlap", &Fade::Overlap),
      Span("fade", &Fade::Fade),
      Span("step", &Fade::Step),
      Flag("off_at_end", &Fade::OffAtEnd),
      Span("hold", &Fade::Hold),
      {"stop_if_off",
       [](const json::Json& v, Fade& o) -> Result<void> {
         if (v.is_null()) {
           o.StopIfOff = std::nullopt;
           return {};
         }
         if (!v.is_boolean()) return Wrong(v, "stop_if_off", "bool");
         o.StopIfOff = v.get<bool>();
         return {};
       }},
  };
  return f;
}

template <typename T>
Field<Config> ListOf(const char* key, std::vector<T> Config::*m, const std::vector<Field<T>>& (*fields)(),
                     const char* what) {
  return {key, [=](const json::Json& v, Config& o) -> Result<void> {
            if (!v.is_array()) return Wrong(v, key, what);
            (o.*m).clear();
            for (const json::Json& e : v) {
              T item;
              if (auto r = DecodeObject(e, item, fields(), what); !r) return r;
              (o.*m).push_back(std::move(item));
            }
            return {};
          }};
}

const std::vector<Field<Config>>& ConfigFields() {
  static const std::vector<Field<Config>> f = {
      {"hue", [](const json::Json& v, Config& o) { return DecodeObject(v, o.Hue, BridgeFields(), "field hue"); }},
      ListOf("lights", &Config::Lights, &LightFields, "[]hue.Light"),
      ListOf("fades", &Config::Fades, &FadeFields, "[]hue.Fade"),
      {"dials",
       [](const json::Json& v, Config& o) -> Result<void> {
         if (v.is_null()) {
           o.Dials = std::nullopt;
           return {};
         }
         if (!v.is_boolean()) return Wrong(v, "dials", "bool");
         o.Dials = v.get<bool>();
         return {};
       }},
  };
  return f;
}

void Defaults(Config& c) {
  if (c.Hue.Timeout.count() == 0) c.Hue.Timeout = kDefaultTimeout;
  for (char& ch : c.Hue.BridgeID) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (Light& l : c.Lights) {
    if (l.Pace.count() == 0) l.Pace = milliseconds(250);
  }
  for (Fade& f : c.Fades) {
    if (f.Step.count() == 0) f.Step = seconds(60);
    if (f.StartBrightness == 0) f.StartBrightness = 100;
    if (f.MinBrightness == 0) f.MinBrightness = 1;
    if (f.EndBrightness == 0) f.EndBrightness = f.MinBrightness;
    if (f.Curve == 0) f.Curve = 1;
    if (f.ColorCurve == 0) f.ColorCurve = 1;
    if (f.Overlap == 0) f.Overlap = 1.5;
    if (f.ColorTail == 0) f.ColorTail = 0.25;
    if (f.ReanchorSample == 0) f.ReanchorSample = 3;
    if (f.Light.empty() && c.Lights.size() == 1) f.Light = c.Lights[0].Name;
    if (!f.At.empty() && f.CatchUp.count() == 0) f.CatchUp = std::min<Duration>(f.Window(), hours(1));
  }
}

// %g: a number in its shortest form.
std::string G(double v) { return fmt::format("{}", v); }

Result<void> FadeRules(const Fade& f, const std::set<std::string>& lights) {
  const bool palette = f.PaletteLike();
  const bool coloured = f.Coloured();
  if (f.Name.empty()) return Fail("needs a name");
  if (f.Light.empty()) return Fail("needs a light");
  if (!lights.contains(f.Light)) return Fail(Errorf("no light called {}", platform::Quote(f.Light)));
  if (f.Jitter < 0 || f.Jitter > 1) return Fail("jitter must be between 0 and 1");
  if (f.Reanchor < 0 || f.Reanchor > 100) return Fail("reanchor is in percentage points, 0 to 100");
  if (f.ReanchorSample < 1) return Fail("reanchor_sample must be at least 1");
  if (f.WarmArc < 0 || f.WarmArc > 1 || f.AmberArc < 0 || f.AmberArc > 1) {
    return Fail("warm_arc and amber_arc must be between 0 and 1");
  }
  if (f.KeepSpread < 0 || f.KeepSpread > 1) return Fail("keep_spread must be between 0 and 1");
  if (f.Wander < 0 || f.Wander > 0.1) return Fail("wander must be between 0 and 0.1; past that it is no longer slight");
  if (f.WanderPeriod.count() < 0) return Fail("wander_period cannot be negative");
  if (f.WanderPeriod.count() > 0 && !coloured) {
    return Fail("wander_period needs a colour to drift from: start_xy, start_kelvin or a palette");
  }
  if (f.WanderPeriod.count() > 0 && f.WanderPeriod < f.Step) return Fail("wander_period must be at least one step");
  if (f.Wander > 0 && !coloured)
    return Fail("wander needs a colour to drift from: start_xy, start_kelvin or a palette");
  if (f.KeepSpread > 0 && !palette) return Fail("keep_spread needs a palette, warm_arc or amber_arc");
  if (f.Palette.size() == 1) return Fail("a palette needs two or more colours");
  if (palette && !f.EndXY && f.EndKelvin == 0) return Fail("a palette needs an end_xy or end_kelvin to ramp towards");
  for (std::size_t i = 0; i < f.Palette.size(); ++i) {
    if (!f.Palette[i].Valid()) {
      return Fail(Errorf("palette[{}] {},{} is not a chromaticity", i, G(f.Palette[i].X), G(f.Palette[i].Y)));
    }
  }
  if (f.LeadIn.count() != 0 || f.LeadKelvin != 0) {
    if (f.LeadIn.count() <= 0) return Fail("lead_kelvin needs a lead_in");
    if (f.LeadKelvin <= 0) return Fail("lead_in needs a lead_kelvin to start from");
    if (!palette && !f.StartXY && f.StartKelvin == 0) {
      return Fail("lead_in needs an opening colour: a palette, warm_arc, start_xy or start_kelvin");
    }
  }
  if (f.Fade.count() <= 0) return Fail("fade is required, e.g. \"4h\"");
  if (f.Step.count() <= 0 || f.Step > f.Fade) return Fail("step must be positive and no longer than fade");
  if (f.Hold.count() < 0) return Fail("hold cannot be negative");
  if (f.Hold.count() > 0 && !f.OffAtEnd) return Fail("hold needs off_at_end");
  if (f.Window() >= hours(24)) return Fail("lead_in, fade and hold must add up to under 24h");
  if (!f.At.empty() && !ParseClock(f.At)) return Fail("at must be a time of day like \"18:30\"");
  if (f.CatchUp.count() < 0) return Fail("catch_up cannot be negative");
  if (!f.At.empty()) {
    const Duration c = f.CatchUpIn();
    if (c < minutes(1) || c > hours(4) || c > f.Window()) {
      return Fail(Errorf("catch_up must be between a minute and {}, and no longer than the run itself ({})",
                         platform::FormatDuration(hours(4)), platform::FormatDuration(f.Window())));
    }
  } else if (f.CatchUp.count() > 0) {
    return Fail("catch_up needs an at: the time Home starts the fade");
  }
  if (!(f.MinBrightness > 0 && f.MinBrightness <= 100)) return Fail("min_brightness must be in (0, 100]");
  if (f.Curve <= 0 || f.ColorCurve <= 0) return Fail("curve and color_curve must be positive (1 is linear)");
  if (f.Overlap < 1) return Fail("overlap must be at least 1");
  if (!palette && ((f.StartKelvin == 0) != (f.EndKelvin == 0))) {
    return Fail("set both start_kelvin and end_kelvin, or neither");
  }
  if (palette && (f.StartKelvin != 0 || f.StartXY))
    return Fail("a palette is the start colour; drop start_kelvin and start_xy");
  if (f.StartXY && !f.EndXY) return Fail("start_xy needs an end_xy");
  if ((f.StartXY && !f.StartXY->Valid()) || (f.EndXY && !f.EndXY->Valid())) {
    return Fail("start_xy and end_xy must be chromaticities");
  }
  if (!palette && f.StartXY && (f.StartKelvin != 0 || f.EndKelvin != 0)) {
    return Fail("start_xy and end_xy replace the kelvin ramp; drop start_kelvin and end_kelvin");
  }
  const bool endAlone = f.EndXY && !f.StartXY;
  if (!palette && endAlone && f.StartKelvin == 0) return Fail("end_xy on its own needs start_kelvin and end_kelvin");
  if (!palette && endAlone && !(f.ColorTail > 0 && f.ColorTail < 1)) {
    return Fail("color_tail must be between 0 and 1 exclusive");
  }
  for (double k : {f.StartKelvin, f.EndKelvin, f.LeadKelvin}) {
    if (k != 0 && (k < 1667 || k > 25000)) return Fail(Errorf("kelvin {} is outside 1667K-25000K", G(k)));
  }
  for (double b : {f.StartBrightness, f.EndBrightness}) {
    if (b < f.MinBrightness || b > 100) {
      return Fail(Errorf("brightness {} must be between min_brightness ({}) and 100", G(b), G(f.MinBrightness)));
    }
  }
  return {};
}

}  // namespace

std::optional<std::pair<int, int>> ParseClock(std::string_view at) {
  const std::size_t colon = at.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || at.size() != colon + 3) return std::nullopt;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(at.substr(0, colon)) || !digits(at.substr(colon + 1))) return std::nullopt;
  const int h = std::stoi(std::string(at.substr(0, colon)));
  const int m = std::stoi(std::string(at.substr(colon + 1)));
  if (h > 23 || m > 59) return std::nullopt;
  return std::pair{h, m};
}

Duration Fade::CatchUpIn() const { return CatchUp.count() > 0 ? CatchUp : Duration(hours(1)); }

bool Fade::PaletteLike() const { return Palette.size() >= 2 || WarmArc > 0 || AmberArc > 0; }

bool Fade::Coloured() const { return PaletteLike() || StartXY || EndXY || StartKelvin != 0; }

std::optional<system_clock::time_point> Fade::Due(system_clock::time_point now, const platform::Location& loc) const {
  const auto hm = ParseClock(At);
  if (!hm) return std::nullopt;
  const date::time_zone* zone = loc.zone;
  if (zone == nullptr) {
    // The system's zone; a machine without one set counts as UTC.
    try {
      zone = date::current_zone();
    } catch (const std::exception&) {
      zone = date::locate_zone("UTC");
    }
  }
  const auto local = zone->to_local(now);
  const auto today = date::floor<date::days>(local);
  for (int back = 0; back < 2; ++back) {
    const auto day = today - date::days(back);
    const date::local_seconds at = date::local_seconds(day) + hours(hm->first) + minutes(hm->second);
    // A skipped hour is taken after the gap, a repeated one at its first
    // occurrence.
    const system_clock::time_point cand = zone->to_sys(at, date::choose::earliest);
    if (cand <= now && now - cand < CatchUpIn()) return cand;
  }
  return std::nullopt;
}

Result<void> Config::Validate() const {
  if (Hue.BridgeIP.empty() || Hue.AppKey.empty()) return Fail("hue needs bridge_ip and app_key");
  const std::string& id = Hue.BridgeID;
  if (id.size() != 16 || id.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    return Fail("hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home");
  }
  std::set<std::string> names;
  std::map<std::string, std::string> exposed;
  for (const Light& l : Lights) {
    if (l.Name.empty()) return Fail("a light needs a name");
    if (names.contains(l.Name)) return Fail(Errorf("two lights called {}", platform::Quote(l.Name)));
    if (l.Expose && exposed.contains(l.LightID)) {
      return Fail(Errorf("lights {} and {} are the same bulb (light_id {}); show it in Home once",
                         platform::Quote(exposed[l.LightID]), platform::Quote(l.Name), l.LightID));
    }
    if (!l.LightID.empty() && !l.ZoneID.empty()) {
      return Fail(Errorf("light {}: set light_id or zone_id, not both", platform::Quote(l.Name)));
    }
    if (l.LightID.empty() && l.ZoneID.empty()) {
      return Fail(Errorf("light {}: needs a light_id or a zone_id", platform::Quote(l.Name)));
    }
    if (l.Expose && l.LightID.empty()) {
      return Fail(Errorf("light {}: only a bulb (light_id) can be exposed, not a zone", platform::Quote(l.Name)));
    }
    names.insert(l.Name);
    if (l.Expose) exposed[l.LightID] = l.Name;
  }
  std::set<std::string> fades;
  for (const Fade& f : Fades) {
    if (auto r = FadeRules(f, names); !r) {
      return Fail(platform::Wrapf(r.error(), "fade {}: {}", platform::Quote(f.Name), r.error().Text()));
    }
    if (!fades.insert(f.Name).second) return Fail(Errorf("two fades called {}", platform::Quote(f.Name)));
  }
  return {};
}

Result<Config> Parse(std::string_view text) {
  auto fail = [](const platform::Error& e) { return Fail(platform::Wrap(e, "hue.json")); };
  // Only the first JSON value counts; what follows it is not read.
  json::Json doc;
  nlohmann::detail::json_sax_dom_parser<json::Json> dom(doc, false);
  if (!json::Json::sax_parse(text, &dom, json::Json::input_format_t::json, false) || doc.is_discarded()) {
    return fail(platform::Error("json: the text is not valid JSON"));
  }
  Config c;
  if (!doc.is_object())
    return fail(Errorf("json: cannot unmarshal {} into Go value of type hue.Config", doc.type_name()));
  if (auto r = DecodeObject(doc, c, ConfigFields(), "hue.Config"); !r) return fail(r.error());
  Defaults(c);
  if (auto r = c.Validate(); !r) return fail(r.error());
  return c;
}

Result<std::optional<Config>> Load(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    if (platform::Is(text.error(), platform::ErrNotExist)) return std::optional<Config>();
    return Fail(text.error());
  }
  auto c = Parse(*text);
  if (!c) return Fail(c.error());
  return std::optional<Config>(std::move(*c));
}

light::Hue Config::BridgeClient(light::Slog log, std::shared_ptr<const light::BridgeTransport> transport,
                                std::string pinFile) const {
  light::Hue h;
  h.BridgeIP = Hue.BridgeIP;
  h.BridgeID = Hue.BridgeID;
  h.AppKey = Hue.AppKey;
  h.Timeout = Hue.Timeout;
  h.Log = std::move(log);
  h.Transport = std::move(transport);
  h.PinFile = std::move(pinFile);
  return h;
}

}  // namespace brivanta::drivers::hue
