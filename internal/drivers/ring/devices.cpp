#include "internal/drivers/ring/devices.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "platform/json_raw.h"
#include "platform/json_record.h"

namespace brivanta::drivers::ring {

namespace {

using platform::json::Bindings;
using platform::json::Custom;
using platform::json::Nested;
using platform::json::Null;
using platform::json::Scalar;

// A value kept as its exact text; a JSON null is the text null.
platform::json::Binding raw(std::string_view key, std::optional<std::string>& into) {
  return {key, Custom{[&into](const Scalar& s) -> platform::Result<bool> {
            into = std::string(s.raw);
            return true;
          }},
          {}, Null::kRefuse};
}

template <typename T>
platform::json::Binding object(std::string_view key, T& into, Bindings (*fields)(T&)) {
  return {key, platform::json::ObjectOf(into, fields, key)};
}

Bindings alertFields(CameraAlerts& a) { return {{"connection", &a.Connection}, {"battery", &a.Battery}}; }

Bindings settingFields(CameraSettings& s) {
  return {{"live_view_disabled", &s.LiveViewDisabled},
          {"motion_detection_enabled", &s.MotionDetectionEnabled},
          {"power_mode", &s.PowerMode}};
}

Bindings cameraFields(Camera& c) {
  return {{"id", &c.ID},
          {"description", &c.Description},
          {"kind", &c.Kind},
          {"location_id", &c.LocationID},
          raw("led_status", c.LEDStatus),
          raw("siren_status", c.Siren),
          raw("battery_life", c.Battery),
          raw("battery_life_2", c.Battery2),
          object("alerts", c.Alerts, alertFields),
          {"subscribed", &c.Subscribed},
          {"subscribed_motions", &c.SubscribedMotions},
          object("settings", c.Settings, settingFields),
          raw("health", c.Health)};
}

Bindings dndFields(double& seconds) { return {{"seconds_left", &seconds}}; }

Bindings chimeFields(Chime& c) {
  return {{"id", &c.ID},
          {"description", &c.Description},
          {"location_id", &c.LocationID},
          object("do_not_disturb", c.DoNotDisturbSecondsLeft, dndFields)};
}

Bindings hubFields(HubLocation& h) { return {{"location_id", &h.LocationID}}; }

Bindings deviceFields(Devices& d) {
  using platform::json::ListOf;
  return {{"doorbots", ListOf(d.Doorbots, cameraFields, "doorbots")},
          {"authorized_doorbots", ListOf(d.AuthorizedDoorbots, cameraFields, "authorized_doorbots")},
          {"stickup_cams", ListOf(d.StickupCams, cameraFields, "stickup_cams")},
          {"base_stations", ListOf(d.BaseStations, hubFields, "base_stations")},
          {"beams_bridges", ListOf(d.BeamsBridges, hubFields, "beams_bridges")},
          {"chimes", ListOf(d.Chimes, chimeFields, "chimes")},
          {"other", ListOf(d.Other, cameraFields, "other")}};
}

// The raw text with every enclosing double quote removed, as numbers come
// both bare and quoted.
std::string_view unquote(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// A decimal floating-point number, as Ring writes them, or none.
std::optional<double> parseNumber(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A finite number rounded half away from zero, or none.
std::optional<std::int64_t> rounded(std::string_view raw) {
  auto v = parseNumber(unquote(raw));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  const double r = std::round(*v);
  if (r < -9.2e18 || r > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// The members of a raw object, a later repeated key winning; none when the
// text is absent or not an object.
std::optional<std::map<std::string, std::string>> members(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto m = platform::json::RawMembers(*text);
  if (!m) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto& member : *m) out[member.key] = std::string(member.value);
  return out;
}

std::string textOf(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return {};
  std::string s;
  if (!platform::json::DecodeTextValue(it->second, {"", &s})) return {};
  return s;
}

}  // namespace

platform::Result<Devices> DecodeDevices(std::string_view text) {
  Devices d;
  if (auto r = platform::json::DecodeText(text, deviceFields(d)); !r) return platform::Fail(r.error());
  return d;
}

platform::Result<Camera> DecodeCamera(std::string_view text) {
  Camera c;
  if (auto r = platform::json::DecodeText(text, cameraFields(c)); !r) return platform::Fail(r.error());
  return c;
}

std::vector<Camera> Devices::Cameras() const {
  std::vector<Camera> out;
  for (Camera c : Doorbots) {
    c.Doorbell = true;
    out.push_back(std::move(c));
  }
  out.insert(out.end(), StickupCams.begin(), StickupCams.end());
  for (Camera c : AuthorizedDoorbots) {
    c.Doorbell = true;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Camera> Devices::Intercoms() const {
  std::vector<Camera> out;
  for (const Camera& c : Other) {
    if (c.Kind == "intercom_handset_audio" || c.Kind == "intercom_handset_video") out.push_back(c);
  }
  return out;
}

bool LocationMode::Switchable() const {
  return !ReadOnly && !Mode.empty() && Mode != "disabled" && Mode != "unset";
}

Health HealthOf(const Camera& c) {
  Health h;
  auto m = members(c.Health);
  if (!m) return h;
  auto number = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = m->find(key);
    return it == m->end() ? std::nullopt : rounded(it->second);
  };
  h.RSSI = number("rssi");
  h.ACPower = number("ac_power");
  h.Battery = number("battery_percentage");
  h.RSSICategory = textOf(*m, "rssi_category");
  h.PacketLoss = textOf(*m, "packet_loss_category");
  h.Network = textOf(*m, "network_connection_value");
  h.BatteryCategory = textOf(*m, "battery_percentage_category");
  h.RunMode = textOf(*m, "run_mode");
  if (auto it = m->find("connected"); it != m->end() && (it->second == "true" || it->second == "false")) {
    h.Connected = it->second == "true";
  }
  return h;
}

int BatteryLevel(const Camera& c) {
  int level = -1;
  for (const auto* b : {&c.Battery, &c.Battery2}) {
    if (!*b) continue;
    const std::string_view s = unquote(**b);
    auto v = parseNumber(s);
    if (!v || std::isnan(*v)) continue;
    const int l = static_cast<int>(std::clamp(*v, 0.0, 100.0));
    if (level < 0 || l < level) level = l;
  }
  // A wired camera may still report a battery life: its health then has no
  // battery at all.
  if (auto m = members(c.Health)) {
    auto blank = [&](const char* key) {
      auto it = m->find(key);
      if (it == m->end()) return true;
      const std::string& v = it->second;
      return v == "null" || v == "false" || v == "0" || v == "\"\"";
    };
    if (blank("battery_percentage") && blank("battery_present") && blank("second_battery_percentage")) return -1;
  }
  return level;
}

bool OnBattery(const Camera& c) { return BatteryLevel(c) >= 0 && c.Settings.PowerMode != "wired"; }

bool HasLight(const Camera& c) { return c.LEDStatus.has_value(); }

bool LightOn(const Camera& c) { return c.LEDStatus && *c.LEDStatus == "\"on\""; }

bool HasSiren(const Camera& c) { return c.Siren && *c.Siren != "null"; }

bool SirenOn(const Camera& c) {
  if (!c.Siren) return false;
  std::int64_t seconds = 0;
  if (!platform::json::DecodeText(*c.Siren, {{"seconds_remaining", &seconds}})) return false;
  return seconds > 0;
}

bool Offline(const Camera& c) { return c.Alerts.Connection == "offline"; }

bool SnapshotsBlocked(const Camera& c) {
  return c.Settings.MotionDetectionEnabled.has_value() && !*c.Settings.MotionDetectionEnabled;
}

std::string Health::Summary() const {
  std::vector<std::string> parts;
  if (Connected && !*Connected) parts.emplace_back("not connected");
  if (RSSI || !RSSICategory.empty()) {
    std::string s = Network.empty() ? "signal" : Network;
    if (RSSI) s += fmt::format(" {} dBm", *RSSI);
    if (!RSSICategory.empty()) s += " (" + RSSICategory + ")";
    parts.push_back(std::move(s));
  }
  if (!PacketLoss.empty()) parts.push_back("packet loss " + PacketLoss);
  if (ACPower == 1) {
    parts.emplace_back("on mains");
  } else if (Battery) {
    parts.push_back(fmt::format("battery {} %", *Battery));
  }
  if (!RunMode.empty()) parts.push_back(RunMode);
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::string Health::key() const {
  return fmt::format("{}{}{}{}{}{}{}", Connected.value_or(false), RSSICategory, PacketLoss, Network, ACPower == 1,
                     BatteryCategory, RunMode);
}

}  // namespace brivanta::drivers::ring
