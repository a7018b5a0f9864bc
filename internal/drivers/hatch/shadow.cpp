#include "internal/drivers/hatch/shadow.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace brivanta::drivers::hatch {

using nlohmann::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// The member key of obj, when present and not null.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

Result<void> getInt(const json& obj, const char* key, std::int64_t& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return Fail(Errorf("hatch: shadow: \"{}\" isn't a whole number in range", key));
  }
  if (!v->is_number_integer()) return Fail(Errorf("hatch: shadow: \"{}\" isn't a whole number", key));
  out = v->get<std::int64_t>();
  return {};
}

Result<void> getBool(const json& obj, const char* key, bool& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return Fail(Errorf("hatch: shadow: \"{}\" isn't true or false", key));
  out = v->get<bool>();
  return {};
}

Result<void> getText(const json& obj, const char* key, std::string& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return Fail(Errorf("hatch: shadow: \"{}\" isn't text", key));
  out = v->get<std::string>();
  return {};
}

// The nested object under key: null for none; an error for another kind.
Result<const json*> object(const json& obj, const char* key) {
  const json* v = member(obj, key);
  if (v == nullptr) return static_cast<const json*>(nullptr);
  if (!v->is_object()) return Fail(Errorf("hatch: shadow: \"{}\" isn't an object", key));
  return v;
}

std::int64_t roundAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

}  // namespace

std::int64_t toDevice(double percent) {
  const double p = std::clamp(percent, 0.0, 100.0);
  // Whole percentages times 655.35, exactly, so 50 gives 32768 and not
  // one more from a rounding error of the division.
  const double scaled = p * 65535.0 / 100.0;
  const double near = std::round(scaled);
  if (std::fabs(scaled - near) < 1e-9) return static_cast<std::int64_t>(near);
  return static_cast<std::int64_t>(std::ceil(scaled));
}

int toPercent(std::int64_t value) {
  const double p = static_cast<double>(value) * 100.0 / 65535.0;
  return static_cast<int>(std::clamp<std::int64_t>(roundAway(p), 0, 100));
}

int State::Brightness() const {
  if (C.R == 0 && C.G == 0 && C.B == 0 && !C.Rainbow && !C.White) return 0;
  return toPercent(C.I);
}

void Merge(json& dst, const json& fragment) {
  if (!fragment.is_object()) return;
  if (!dst.is_object()) dst = json::object();
  for (const auto& [key, value] : fragment.items()) {
    if (value.is_object()) {
      json& d = dst[key];
      if (!d.is_object()) d = json::object();
      Merge(d, value);
    } else {
      dst[key] = value;
    }
  }
}

Result<State> Decode(const json& doc) {
  State s;
  if (!doc.is_object() && !doc.is_null()) return Fail("hatch: shadow: the document isn't an object");
  if (auto r = getBool(doc, "isPowered", s.IsPowered); !r) return Fail(r.error());
  auto c = object(doc, "c");
  if (!c) return Fail(c.error());
  if (*c != nullptr) {
    for (auto [key, out] : {std::pair{"r", &s.C.R}, {"g", &s.C.G}, {"b", &s.C.B}, {"i", &s.C.I}}) {
      if (auto r = getInt(**c, key, *out); !r) return Fail(r.error());
    }
    if (auto r = getBool(**c, "R", s.C.Rainbow); !r) return Fail(r.error());
    if (auto r = getBool(**c, "W", s.C.White); !r) return Fail(r.error());
  }
  auto a = object(doc, "a");
  if (!a) return Fail(a.error());
  if (*a != nullptr) {
    if (auto r = getInt(**a, "t", s.A.T); !r) return Fail(r.error());
    if (auto r = getInt(**a, "v", s.A.V); !r) return Fail(r.error());
  }
  auto cur = object(doc, "current");
  if (!cur) return Fail(cur.error());
  if (*cur != nullptr) {
    if (auto r = getText(**cur, "playing", s.Current.Playing); !r) return Fail(r.error());
    if (auto r = getInt(**cur, "step", s.Current.Step); !r) return Fail(r.error());
    if (auto r = getInt(**cur, "srId", s.Current.SrID); !r) return Fail(r.error());
    if (auto r = getBool(**cur, "paused", s.Current.Paused); !r) return Fail(r.error());
  }
  auto info = object(doc, "deviceInfo");
  if (!info) return Fail(info.error());
  if (*info != nullptr) {
    if (auto r = getText(**info, "f", s.DeviceInfo.F); !r) return Fail(r.error());
    if (auto r = getInt(**info, "b", s.DeviceInfo.B); !r) return Fail(r.error());
  }
  return s;
}

std::vector<std::uint8_t> Desired(const json& change) {
  const std::string text = json{{"state", {{"desired", change}}}}.dump();
  return {text.begin(), text.end()};
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> HSVToRGB(double hue, double saturation) {
  const double h = std::fmod(std::max(hue, 0.0), 360.0);
  const double s = std::clamp(saturation, 0.0, 100.0);
  const double c = s / 100.0;
  const double x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1));
  const double m = 1 - c;
  double r = 0, g = 0, b = 0;
  if (h < 60) {
    r = c, g = x;
  } else if (h < 120) {
    r = x, g = c;
  } else if (h < 180) {
    g = c, b = x;
  } else if (h < 240) {
    g = x, b = c;
  } else if (h < 300) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  return {roundAway((r + m) * 65535), roundAway((g + m) * 65535), roundAway((b + m) * 65535)};
}

std::pair<int, int> RGBToHS(std::int64_t r64, std::int64_t g64, std::int64_t b64) {
  const double r = static_cast<double>(r64) / 65535, g = static_cast<double>(g64) / 65535,
               b = static_cast<double>(b64) / 65535;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  const double sat = mx > 0 ? d / mx * 100 : 0;
  double hue = 0;
  if (d != 0) {
    if (mx == r) {
      hue = 60 * std::fmod((g - b) / d, 6.0);
    } else if (mx == g) {
      hue = 60 * ((b - r) / d + 2);
    } else {
      hue = 60 * ((r - g) / d + 4);
    }
    if (hue < 0) hue += 360;
  }
  return {static_cast<int>(roundAway(hue)), static_cast<int>(roundAway(sat))};
}

}  // namespace brivanta::drivers::hatch
