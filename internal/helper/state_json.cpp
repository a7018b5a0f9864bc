/*
 * Turns State and Snapshot into JSON and reads State back. Each record type has an encoder, which
 * putMap runs over a numbered map, and a matching decoder, which getMap runs over a JSON object.
 * The get helpers write into a caller's field only when the member is present and of the right
 * kind, so an encoder may leave out a zero or empty value and the decoder restores it by doing
 * nothing. An encoder and its decoder must therefore agree on key names and on which defaults are
 * dropped. The first error passes up to StateFromJSON, which then returns no State.
 */
#include "internal/helper/state_json.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/rfc3339.h"

namespace brivanta::helper {
namespace {

using OJ = nlohmann::ordered_json;

// bad("seconds", "not an integer") reads "helper: state: seconds: not an integer".
platform::Error bad(std::string_view where, std::string_view what) {
  return platform::Errorf("helper: state: {}: {}", where, what);
}

// The member, or null when absent or null.
const OJ* member(const OJ& obj, std::string_view key) {
  const OJ* m = platform::json::Find(obj, key);
  return m != nullptr && !m->is_null() ? m : nullptr;
}

// Leaves out untouched when the member is missing or null, so the caller's initial value acts as
// the default. A number with a fraction part, even 3.0, is held as a float and refused.
platform::Result<void> getInt(const OJ& obj, std::string_view key, std::int64_t& out) {
  const OJ* m = member(obj, key);
  if (m == nullptr) return {};
  if (m->is_number_integer()) {
    // Values above INT64_MAX fit only the unsigned form, and get<std::int64_t> would wrap them:
    // 9223372036854775808 would come out negative. Hence the check before the conversion.
    if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return platform::Fail(bad(key, "number out of range"));
    }
    out = m->get<std::int64_t>();
    return {};
  }
  return platform::Fail(bad(key, "not an integer"));
}

platform::Result<void> getBool(const OJ& obj, std::string_view key, bool& out) {
  const OJ* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_boolean()) return platform::Fail(bad(key, "not a boolean"));
  out = m->get<bool>();
  return {};
}

platform::Result<void> getString(const OJ& obj, std::string_view key, std::string& out) {
  const OJ* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return platform::Fail(bad(key, "not a string"));
  out = m->get<std::string>();
  return {};
}

platform::Result<void> getTime(const OJ& obj, std::string_view key, std::optional<Time>& out) {
  const OJ* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return platform::Fail(bad(key, "not a time"));
  auto t = platform::ParseRFC3339(m->get<std::string>());
  // The parser's own error is kept and the key put in front, so the message tells both which field
  // failed and why.
  if (!t) return platform::Fail(platform::Wrap(t.error(), fmt::format("helper: state: {}", key)));
  out = *t;
  return {};
}

// An unset time writes no key, which getTime reads back as unset.
void putTime(OJ& obj, const char* key, const std::optional<Time>& t) {
  if (t) obj[key] = platform::FormatRFC3339(*t);
}

// Decodes an object of records keyed by number.
template <typename T, typename F>
platform::Result<void> getMap(const OJ& obj, std::string_view key, std::map<std::int64_t, T>& out, F decode) {
  const OJ* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_object()) return platform::Fail(bad(key, "not an object"));
  for (const auto& [k, v] : m->items()) {
    std::int64_t n = 0;
    const char* end = k.data() + k.size();
    // from_chars stops at the first character it can't use, so p must have reached the end: "12a"
    // parses as 12 but leaves "a" and is refused. It takes a leading minus but neither a plus sign
    // nor blanks, and ec reports a number too large for 64 bits.
    auto [p, ec] = std::from_chars(k.data(), end, n);
    if (ec != std::errc() || p != end || k.empty()) return platform::Fail(bad(key, fmt::format("key {} is not a number", k)));
    // A null record still makes an entry: "3": null stores a default record under 3. This differs
    // from a missing key 3, which makes none.
    T rec{};
    if (!v.is_null()) {
      if (!v.is_object()) return platform::Fail(bad(key, fmt::format("{} is not an object", k)));
      if (auto r = decode(v, rec); !r) return platform::Fail(r.error());
    }
    // Different texts can give the same number. With "1" followed by "01", the later record
    // replaces the earlier one.
    out[n] = std::move(rec);
  }
  return {};
}

// std::map walks its keys in numeric order and ordered_json keeps insertion order, so 2 is written
// before 10, where sorting by text would put "10" first. The same state thus gives the same text
// each time.
template <typename T, typename F>
OJ putMap(const std::map<std::int64_t, T>& m, F encode) {
  OJ out = OJ::object();
  for (const auto& [n, rec] : m) out[std::to_string(n)] = encode(rec);
  return out;
}

// Seconds is written even when 0. The other members appear only when they differ from their
// default, so an idle timer of 60 seconds without a label is {"seconds":60}, plus any start or end
// time it has.
OJ timerJSON(const Timer& t) {
  OJ o = OJ::object();
  o["seconds"] = t.Seconds;
  if (t.Random != 0) o["random"] = t.Random;
  if (t.Repeat) o["repeat"] = true;
  if (!t.Label.empty()) o["label"] = t.Label;
  putTime(o, "deadline", t.Deadline);
  putTime(o, "started", t.Started);
  putTime(o, "ended", t.Ended);
  if (t.Stopped) o["stopped"] = true;
  return o;
}

platform::Result<void> timerFrom(const OJ& o, Timer& t) {
  // The braced list runs all eight calls, left to right, before the loop looks at a result. A bad
  // "seconds" doesn't keep the later fields from being filled, and of several errors the first in
  // list order is returned. The half-filled record does no harm, as getMap stores a record only
  // after its decoder succeeds.
  for (auto r : {getInt(o, "seconds", t.Seconds), getInt(o, "random", t.Random), getBool(o, "repeat", t.Repeat),
                 getString(o, "label", t.Label), getTime(o, "deadline", t.Deadline), getTime(o, "started", t.Started),
                 getTime(o, "ended", t.Ended), getBool(o, "stopped", t.Stopped)}) {
    if (!r) return r;
  }
  return {};
}

OJ alertJSON(const Alert& a) {
  OJ o = OJ::object();
  o["message"] = a.Message;
  putTime(o, "fired", a.Fired);
  return o;
}

platform::Result<void> alertFrom(const OJ& o, Alert& a) {
  if (auto r = getString(o, "message", a.Message); !r) return r;
  return getTime(o, "fired", a.Fired);
}

// A braced list of pairs that each start with a string becomes a JSON object, not an array of
// arrays.
OJ datesJSON(const Dates& d) { return OJ{{"from", d.From}, {"until", d.Until}}; }

platform::Result<void> datesFrom(const OJ& o, Dates& d) {
  if (auto r = getInt(o, "from", d.From); !r) return r;
  return getInt(o, "until", d.Until);
}

OJ numberJSON(const Number& n) {
  OJ o{{"level", n.Level}, {"on", n.On}, {"min", n.Min}, {"max", n.Max}};
  if (!n.Unit.empty()) o["unit"] = n.Unit;
  return o;
}

platform::Result<void> numberFrom(const OJ& o, Number& n) {
  for (auto r : {getInt(o, "level", n.Level), getBool(o, "on", n.On), getInt(o, "min", n.Min),
                 getInt(o, "max", n.Max), getString(o, "unit", n.Unit)}) {
    if (!r) return r;
  }
  return {};
}

OJ modeJSON(const Mode& m) {
  OJ o{{"current", m.Current}};
  if (!m.Names.empty()) o["names"] = m.Names;
  return o;
}

platform::Result<void> modeFrom(const OJ& o, Mode& m) {
  if (auto r = getInt(o, "current", m.Current); !r) return r;
  const OJ* names = member(o, "names");
  if (names == nullptr) return {};
  if (!names->is_array()) return platform::Fail(bad("names", "not a list"));
  // Names are appended, so the Mode passed in must start with an empty list. getMap ensures this
  // by making a new record for each key.
  for (const OJ& n : *names) {
    if (!n.is_string()) return platform::Fail(bad("names", "not a list of strings"));
    m.Names.push_back(n.get<std::string>());
  }
  return {};
}

OJ counterJSON(const Counter& c) { return OJ{{"target", c.Target}, {"window", c.Window}}; }

platform::Result<void> counterFrom(const OJ& o, Counter& c) {
  if (auto r = getInt(o, "target", c.Target); !r) return r;
  return getInt(o, "window", c.Window);
}

OJ hookJSON(const Hook& h) {
  OJ o{{"token", h.Token}};
  putTime(o, "called", h.Called);
  return o;
}

platform::Result<void> hookFrom(const OJ& o, Hook& h) {
  if (auto r = getString(o, "token", h.Token); !r) return r;
  return getTime(o, "called", h.Called);
}

// The coordinates are written even when 0, since 0 is a real latitude and longitude.
OJ weatherJSON(const Weather& w) {
  OJ o{{"latitude", w.Latitude}, {"longitude", w.Longitude}};
  if (w.Set) o["set"] = true;
  if (w.RainHours != 0) o["rainHours"] = w.RainHours;
  if (w.Frost != 0) o["frost"] = w.Frost;
  return o;
}

platform::Result<void> weatherFrom(const OJ& o, Weather& w) {
  for (auto r : {getInt(o, "latitude", w.Latitude), getInt(o, "longitude", w.Longitude), getBool(o, "set", w.Set),
                 getInt(o, "rainHours", w.RainHours), getInt(o, "frost", w.Frost)}) {
    if (!r) return r;
  }
  return {};
}

// Each member is dropped at its default, so a Compare with nothing set becomes {}. putMap still
// writes it under its number, which keeps the entry across a save and load.
OJ compareJSON(const Compare& c) {
  OJ o = OJ::object();
  if (!c.A.empty()) o["a"] = c.A;
  if (!c.B.empty()) o["b"] = c.B;
  if (c.Op != 0) o["op"] = c.Op;
  if (c.Offset != 0) o["offset"] = c.Offset;
  if (c.Margin != 0) o["margin"] = c.Margin;
  return o;
}

platform::Result<void> compareFrom(const OJ& o, Compare& c) {
  for (auto r : {getString(o, "a", c.A), getString(o, "b", c.B), getInt(o, "op", c.Op), getInt(o, "offset", c.Offset),
                 getInt(o, "margin", c.Margin)}) {
    if (!r) return r;
  }
  return {};
}

OJ sensorJSON(const Sensor& s) {
  OJ o = OJ::object();
  if (!s.Sources.empty()) o["sources"] = s.Sources;
  if (s.Function != 0) o["function"] = s.Function;
  if (s.Threshold != 0) o["threshold"] = s.Threshold;
  if (s.Minutes != 0) o["minutes"] = s.Minutes;
  return o;
}

platform::Result<void> sensorFrom(const OJ& o, Sensor& s) {
  for (auto r : {getString(o, "sources", s.Sources), getInt(o, "function", s.Function),
                 getInt(o, "threshold", s.Threshold), getInt(o, "minutes", s.Minutes)}) {
    if (!r) return r;
  }
  return {};
}

}  // namespace

OJ StateJSON(const State& s) {
  OJ o = OJ::object();
  o["timers"] = putMap(s.Timers, timerJSON);
  o["alerts"] = putMap(s.Alerts, alertJSON);
  o["dates"] = putMap(s.Dates, datesJSON);
  if (!s.Numbers.empty()) o["numbers"] = putMap(s.Numbers, numberJSON);
  if (!s.Modes.empty()) o["modes"] = putMap(s.Modes, modeJSON);
  if (!s.Counters.empty()) o["counters"] = putMap(s.Counters, counterJSON);
  if (!s.Hooks.empty()) o["hooks"] = putMap(s.Hooks, hookJSON);
  // Weather is a single optional record, not a numbered map, so it bypasses putMap.
  if (s.Weather) o["weather"] = weatherJSON(*s.Weather);
  if (!s.Compares.empty()) o["compares"] = putMap(s.Compares, compareJSON);
  if (!s.Sensors.empty()) o["sensors"] = putMap(s.Sensors, sensorJSON);
  return o;
}

platform::Result<State> StateFromJSON(const OJ& j) {
  State s;
  // A null document is a valid empty state, not an error.
  if (j.is_null()) return s;
  if (!j.is_object()) return platform::Fail(bad("Helper", "not an object"));
  for (auto r : {getMap(j, "timers", s.Timers, timerFrom), getMap(j, "alerts", s.Alerts, alertFrom),
                 getMap(j, "dates", s.Dates, datesFrom), getMap(j, "numbers", s.Numbers, numberFrom),
                 getMap(j, "modes", s.Modes, modeFrom), getMap(j, "counters", s.Counters, counterFrom),
                 getMap(j, "hooks", s.Hooks, hookFrom), getMap(j, "compares", s.Compares, compareFrom),
                 getMap(j, "sensors", s.Sensors, sensorFrom)}) {
    if (!r) return platform::Fail(r.error());
  }
  // Decoding goes into a separate record that is stored only on success. An empty object still
  // counts as present: "weather": {} sets s.Weather, while null or a missing key leaves it unset.
  if (const OJ* w = member(j, "weather")) {
    if (!w->is_object()) return platform::Fail(bad("weather", "not an object"));
    Weather rec;
    if (auto r = weatherFrom(*w, rec); !r) return platform::Fail(r.error());
    s.Weather = rec;
  }
  return s;
}

// Starts from the full StateJSON object and adds keys to it, so a snapshot carries all that a
// saved state does. A new State key must not be named "counts", "running", "showing" or "inRange",
// or it would be overwritten here.
OJ SnapshotJSON(const Snapshot& s) {
  OJ o = StateJSON(s.State);
  const Counts& c = s.Counts;
  o["counts"] = OJ{{"Timers", c.Timers},     {"Alerts", c.Alerts},     {"Dates", c.Dates},
                   {"Numbers", c.Numbers},   {"Modes", c.Modes},       {"Counters", c.Counters},
                   {"Started", c.Started},   {"Hooks", c.Hooks},       {"Weather", c.Weather},
                   {"Compares", c.Compares}, {"Sensors", c.Sensors}};
  OJ running = OJ::array();
  for (const Running& r : s.Running) {
    OJ e{{"timer", r.Timer}};
    if (!r.Label.empty()) e["label"] = r.Label;
    e["seconds"] = r.Seconds;
    e["left"] = r.Left;
    e["deadline"] = platform::FormatRFC3339(r.Deadline);
    running.push_back(std::move(e));
  }
  o["running"] = std::move(running);
  o["showing"] = s.Showing;
  // An empty Showing is written as [] explicitly, so the key is there even with nothing to show.
  if (s.Showing.empty()) o["showing"] = OJ::array();
  OJ in = OJ::object();
  // JSON object keys must be text, so the number is converted as in putMap.
  for (const auto& [n, v] : s.InRange) in[std::to_string(n)] = v;
  o["inRange"] = std::move(in);
  return o;
}

}  // namespace brivanta::helper
