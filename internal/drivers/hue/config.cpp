/*
 * Turns the text of hue.json into a checked Config. Load reads the file and hands it to Parse,
 * which decodes it through tables that tie each key to a field, fills in defaults and then
 * validates, stopping at the first broken rule. The rules judge the values after the defaults, so
 * the two steps can't be swapped. On a finished Config, Fade::Due tells whether a daily start is
 * recent enough to act on, and BridgeClient copies the bridge settings into a client.
 */
#include "internal/drivers/hue/config.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/duration.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using namespace std::chrono;

namespace {

constexpr auto kDefaultTimeout = seconds(10);

namespace pj = platform::json;

// The file's rules and texts: a key matches its field exactly or else without
// regard to ASCII letter case, an unknown key is refused at any depth, null
// leaves a field at its zero value (and makes an optional one absent again).
const pj::Options kFileRules{
    .fold = pj::Fold::kASCII,
    .unknown = pj::Unknown::kRefuse,
    .report = pj::Report::kFirstMember,
    .null_document = false,
    .what = "Go value of type hue.Config",
    .mismatch = "json: cannot unmarshal {kind} into field {key} of type {type}",
    .not_object = "json: cannot unmarshal {kind} into {what}",
    .unknown_field = "json: unknown field \"{key}\"",
    .kinds = {"null", "boolean", "number", "string", "array", "object"},
};

// A duration text such as "25s" or "1h30m".
pj::Binding Span(std::string_view key, Duration& out) {
  // A value that isn't a string answers false, which leads to the mismatch text below; a string
  // that doesn't parse returns the parser's own error. The lambda keeps a reference to out, so the
  // field must outlive the binding.
  return {key,
          pj::Custom{[&out](const pj::Scalar& v) -> Result<bool> {
            if (v.kind != pj::Kind::kString) return false;
            auto d = platform::ParseDuration(v.text);
            if (!d) return Fail(d.error());
            out = *d;
            return true;
          }},
          {},
          pj::Null::kKeep,
          "duration must be a string like \"25s\": json: cannot unmarshal {kind} into Go value of type string"};
}

// A whole number, also when written with a zero fraction.
template <typename I>
pj::Binding Whole(std::string_view key, I& out) {
  return {key,
          pj::Custom{[&out](const pj::Scalar& v) -> Result<bool> {
            if (v.kind != pj::Kind::kNumber) return false;
            if (!v.fraction) {
              // A whole number too large for int64, such as 9223372036854775808, is taken from its
              // unsigned reading.
              out = static_cast<I>(v.int64 ? *v.int64 : static_cast<std::int64_t>(v.uint64.value_or(0)));
              return true;
            }
            // 3.0 is accepted as 3 and 3.5 is refused. The limit of 9e15 lies just under 2^53
            // (9007199254740992), below which a double holds every whole number exactly, so the
            // cast loses nothing.
            if (v.number == std::floor(v.number) && std::abs(v.number) < 9e15) {
              out = static_cast<I>(v.number);
              return true;
            }
            return false;
          }},
          "int"};
}

// The tables here and below hold pointers into the struct they are given, so they serve one
// decode, during which that struct must stay where it is.
pj::Bindings PointFields(XYPoint& p) { return {{"x", &p.X}, {"y", &p.Y}}; }

pj::Bindings BridgeFields(Bridge& b) {
  return {{"bridge_ip", &b.BridgeIP}, {"bridge_id", &b.BridgeID}, {"app_key", &b.AppKey}, Span("timeout", b.Timeout)};
}

pj::Bindings LightFields(Light& l) {
  return {{"name", &l.Name},       {"label", &l.Label},     {"light_id", &l.LightID},
          {"zone_id", &l.ZoneID}, Span("pace", l.Pace), {"expose", &l.Expose}};
}

pj::Bindings FadeFields(Fade& f) {
  // The two end points are optional because the rules ask whether a point is there at all; a point
  // of 0,0 would count as given.
  return {
      {"name", &f.Name},
      {"light", &f.Light},
      {"at", &f.At},
      Span("catch_up", f.CatchUp),
      {"start_brightness", &f.StartBrightness},
      {"end_brightness", &f.EndBrightness},
      {"min_brightness", &f.MinBrightness},
      {"start_kelvin", &f.StartKelvin},
      {"end_kelvin", &f.EndKelvin},
      {"start_xy", pj::OptionalOf(f.StartXY, PointFields, "a point"), {}, pj::Null::kReset},
      {"end_xy", pj::OptionalOf(f.EndXY, PointFields, "a point"), {}, pj::Null::kReset},
      {"color_tail", &f.ColorTail},
      Span("lead_in", f.LeadIn),
      {"lead_kelvin", &f.LeadKelvin},
      {"palette", pj::ListOf(f.Palette, PointFields, "a point"), "[]hue.XYPoint"},
      {"warm_arc", &f.WarmArc},
      {"amber_arc", &f.AmberArc},
      {"keep_spread", &f.KeepSpread},
      Whole("seed", f.Seed),
      {"jitter", &f.Jitter},
      {"wander", &f.Wander},
      Span("wander_period", f.WanderPeriod),
      {"reanchor", &f.Reanchor},
      Whole("reanchor_sample", f.ReanchorSample),
      {"curve", &f.Curve},
      {"color_curve", &f.ColorCurve},
      {"overlap", &f.Overlap},
      Span("fade", f.Fade),
      Span("step", f.Step),
      {"off_at_end", &f.OffAtEnd},
      Span("hold", f.Hold),
      {"stop_if_off", &f.StopIfOff, {}, pj::Null::kReset},
  };
}

pj::Bindings ConfigFields(Config& c) {
  return {
      {"hue", pj::ObjectOf(c.Hue, BridgeFields, "field hue")},
      {"lights", pj::ListOf(c.Lights, LightFields, "[]hue.Light"), "[]hue.Light"},
      {"fades", pj::ListOf(c.Fades, FadeFields, "[]hue.Fade"), "[]hue.Fade"},
      {"dials", &c.Dials, {}, pj::Null::kReset},
  };
}

// Zero stands for "not given", so a zero written in the file gets the default too:
// "start_brightness": 0 becomes 100. The rules that run later can't tell the two apart.
void Defaults(Config& c) {
  if (c.Hue.Timeout.count() == 0) c.Hue.Timeout = kDefaultTimeout;
  // Validate takes capital hex digits only, so an id written in small letters passes because of
  // this line.
  c.Hue.BridgeID = platform::ToUpperASCII(c.Hue.BridgeID);
  for (Light& l : c.Lights) {
    if (l.Pace.count() == 0) l.Pace = milliseconds(250);
  }
  for (Fade& f : c.Fades) {
    if (f.Step.count() == 0) f.Step = seconds(60);
    if (f.StartBrightness == 0) f.StartBrightness = 100;
    if (f.MinBrightness == 0) f.MinBrightness = 1;
    // Must follow the line above, which settles the minimum: with neither given both become 1, and
    // a min_brightness of 5 alone gives an end of 5.
    if (f.EndBrightness == 0) f.EndBrightness = f.MinBrightness;
    if (f.Curve == 0) f.Curve = 1;
    if (f.ColorCurve == 0) f.ColorCurve = 1;
    if (f.Overlap == 0) f.Overlap = 1.5;
    if (f.ColorTail == 0) f.ColorTail = 0.25;
    if (f.ReanchorSample == 0) f.ReanchorSample = 3;
    // With a single light in the file a fade may leave out its name; with more, the empty name is
    // refused later.
    if (f.Light.empty() && c.Lights.size() == 1) f.Light = c.Lights[0].Name;
    // A run of 30 minutes gets 30 minutes and one of 4 hours gets 1 hour. Without an at the value
    // must stay zero, because a catch_up without an at is refused.
    if (!f.At.empty() && f.CatchUp.count() == 0) f.CatchUp = std::min<Duration>(f.Window(), hours(1));
  }
}

// %g: a number in its shortest form.
std::string G(double v) { return fmt::format("{}", v); }

// Returns the first broken rule, so the order decides which message the user sees. The set holds
// the names of the lights, not their ids. Several rules lean on an earlier one having passed, so
// moving one can change what it means.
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
  // A single colour doesn't make the fade palette-like, so without this rule it would be silently
  // ignored.
  if (f.Palette.size() == 1) return Fail("a palette needs two or more colours");
  if (palette && !f.EndXY && f.EndKelvin == 0) return Fail("a palette needs an end_xy or end_kelvin to ramp towards");
  for (std::size_t i = 0; i < f.Palette.size(); ++i) {
    if (!f.Palette[i].Valid()) {
      return Fail(Errorf("palette[{}] {},{} is not a chromaticity", i, G(f.Palette[i].X), G(f.Palette[i].Y)));
    }
  }
  // Either of the two brings in the checks for both: a lead_in alone fails for want of
  // lead_kelvin, and the other way round. The lead also needs a colour to arrive at.
  if (f.LeadIn.count() != 0 || f.LeadKelvin != 0) {
    if (f.LeadIn.count() <= 0) return Fail("lead_kelvin needs a lead_in");
    if (f.LeadKelvin <= 0) return Fail("lead_in needs a lead_kelvin to start from");
    if (!palette && !f.StartXY && f.StartKelvin == 0) {
      return Fail("lead_in needs an opening colour: a palette, warm_arc, start_xy or start_kelvin");
    }
  }
  if (f.Fade.count() <= 0) return Fail("fade is required, e.g. \"4h\"");
  // The default step of 60 seconds counts here as well, so a fade of 30 seconds needs a shorter
  // step spelled out.
  if (f.Step.count() <= 0 || f.Step > f.Fade) return Fail("step must be positive and no longer than fade");
  if (f.Hold.count() < 0) return Fail("hold cannot be negative");
  if (f.Hold.count() > 0 && !f.OffAtEnd) return Fail("hold needs off_at_end");
  // The limit is exclusive: 20h of fade with 3h of lead-in and 1h of hold is refused. A longer run
  // would still be going when the next day's start came round.
  if (f.Window() >= hours(24)) return Fail("lead_in, fade and hold must add up to under 24h");
  if (!f.At.empty() && !ParseClock(f.At)) return Fail("at must be a time of day like \"18:30\"");
  if (f.CatchUp.count() < 0) return Fail("catch_up cannot be negative");
  if (!f.At.empty()) {
    // For a fade without its own catch_up this is the value Defaults chose, so a run of 30 seconds
    // with an at is refused: its catch-up is 30 seconds, under the minute.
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
  // True when exactly one of the two is set. A palette is exempt because it is the start colour
  // itself and may ramp towards an end_kelvin alone.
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
  // Testing start_kelvin is enough, as the pair rule above has made sure that end_kelvin comes
  // with it.
  if (!palette && endAlone && f.StartKelvin == 0) return Fail("end_xy on its own needs start_kelvin and end_kelvin");
  if (!palette && endAlone && !(f.ColorTail > 0 && f.ColorTail < 1)) {
    return Fail("color_tail must be between 0 and 1 exclusive");
  }
  // Zero means not given and passes; the range applies to the values that are set.
  for (double k : {f.StartKelvin, f.EndKelvin, f.LeadKelvin}) {
    if (k != 0 && (k < 1667 || k > 25000)) return Fail(Errorf("kelvin {} is outside 1667K-25000K", G(k)));
  }
  // Both values are filled in by now. A min_brightness of 5 with an end_brightness of 3 fails
  // here, while a missing end was set to the minimum and passes.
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
  // One or two characters before the colon and exactly two after it: "7:05" and "18:30" have the
  // right shape, "7:5" and "018:30" don't.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || at.size() != colon + 3) return std::nullopt;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Comes before stoi, which throws on text without a number and would accept a sign or a leading
  // space. After this each part is one or two digits, so the conversion can't fail or overflow.
  if (!digits(at.substr(0, colon)) || !digits(at.substr(colon + 1))) return std::nullopt;
  const int h = std::stoi(std::string(at.substr(0, colon)));
  const int m = std::stoi(std::string(at.substr(colon + 1)));
  if (h > 23 || m > 59) return std::nullopt;
  return std::pair{h, m};
}

// The hour is the fallback for a fade that hasn't been through Defaults.
Duration Fade::CatchUpIn() const { return CatchUp.count() > 0 ? CatchUp : Duration(hours(1)); }

bool Fade::PaletteLike() const { return Palette.size() >= 2 || WarmArc > 0 || AmberArc > 0; }

// An end_xy counts by itself but an end_kelvin doesn't; without a palette, end_kelvin needs
// start_kelvin beside it anyway.
bool Fade::Coloured() const { return PaletteLike() || StartXY || EndXY || StartKelvin != 0; }

// Gives the start that now falls within the catch-up time of, or nothing. With an at of 23:30 and
// a catch-up of 1 hour, a call at 00:10 finds today's 23:30 still ahead, goes back a day and
// returns yesterday's, 40 minutes old; at 00:30 the hour is used up and nothing is due. An empty
// or malformed at is never due.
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
  // Midnight is taken in local time, so "today" is the zone's own day and not the UTC one.
  const auto today = date::floor<date::days>(local);
  // Today and yesterday are enough, since the rules keep the catch-up to 4 hours at most. Today
  // comes first, so the later start wins.
  for (int back = 0; back < 2; ++back) {
    const auto day = today - date::days(back);
    // The time of day is added on the local calendar and converted afterwards. Adding it to a
    // converted midnight would land an hour off on a day when the clocks change.
    const date::local_seconds at = date::local_seconds(day) + hours(hm->first) + minutes(hm->second);
    // A skipped hour is taken after the gap, a repeated one at its first
    // occurrence.
    const system_clock::time_point cand = zone->to_sys(at, date::choose::earliest);
    // The start itself counts as due, the end of the catch-up time doesn't.
    if (cand <= now && now - cand < CatchUpIn()) return cand;
  }
  return std::nullopt;
}

// Expects Defaults to have run: a raw Config can fail on fields that were merely left out. Lights
// are checked before fades because the fades are looked up among the names gathered here.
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
    // The same bulb may be listed more than once as long as only one entry is exposed. The map
    // keeps the name of the first, so that the message can give both.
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
    // Also keeps an empty id out of the exposed map, so two zones can't be mistaken for the same
    // bulb.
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
    // Runs after the fade's own rules, so the name is known not to be empty.
    if (!fades.insert(f.Name).second) return Fail(Errorf("two fades called {}", platform::Quote(f.Name)));
  }
  return {};
}

Result<Config> Parse(std::string_view text) {
  auto fail = [](const platform::Error& e) { return Fail(platform::Wrap(e, "hue.json")); };
  // Only the first JSON value counts; what follows it is not read.
  auto doc = json::ParseFirst(text);
  if (!doc) return fail(platform::Error("json: the text is not valid JSON"));
  Config c;
  if (auto r = pj::Decode(*doc, ConfigFields(c), kFileRules); !r) return fail(r.error());
  // Without this a missing overlap would still be 0 and fail the rule that it be at least 1.
  Defaults(c);
  if (auto r = c.Validate(); !r) return fail(r.error());
  return c;
}

Result<std::optional<Config>> Load(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) {
    // A missing file is a success with no Config in it; other read errors and a file that breaks
    // the rules are failures, so callers can tell "not set up" from "broken".
    if (platform::Is(text.error(), platform::ErrNotExist)) return std::optional<Config>();
    return Fail(text.error());
  }
  auto c = Parse(*text);
  if (!c) return Fail(c.error());
  return std::optional<Config>(std::move(*c));
}

light::Hue Config::BridgeClient(light::Slog log, std::shared_ptr<const light::BridgeTransport> transport,
                                std::string pinFile) const {
  // A new client on each call, with no lamp chosen yet; Bulb adds its own with WithLight. The
  // BridgeID copied here is the id the bridge is later expected to report.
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
