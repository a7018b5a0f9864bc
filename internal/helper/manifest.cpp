// The manifest's entries, their JSON form, and the requests of a home
// controller that need it: growing a kind and moving a Zigbee network.
#include "internal/helper/manifest.h"

#include <nlohmann/json.hpp>

#include "internal/helper/helper.h"
#include "platform/json.h"

namespace brivanta::helper {
namespace {

using OJ = nlohmann::ordered_json;
using S = ManifestSetting;

constexpr std::int64_t kWeek = 604800;

ManifestPart part(const char* role, std::int64_t offset, const char* ch, const char* active = "") {
  return ManifestPart{role, offset, ch, active};
}

OJ partJSON(const ManifestPart& p) {
  OJ o{{"role", p.Role}, {"offset", p.Offset}, {"characteristic", p.Characteristic}};
  if (!p.Active.empty()) o["active"] = p.Active;
  return o;
}

OJ settingJSON(const ManifestSetting& s) {
  OJ o{{"role", s.Role}, {"attribute", s.Attribute}, {"type", s.Type}};
  if (s.Min != 0) o["min"] = s.Min;
  if (s.Max != 0) o["max"] = s.Max;
  if (s.MaxBytes != 0) o["maxBytes"] = s.MaxBytes;
  if (!s.Unit.empty()) o["unit"] = s.Unit;
  if (s.Scale != 0) o["scale"] = s.Scale;
  if (s.ReadOnly) o["readOnly"] = true;
  if (s.Manage) o["manage"] = true;
  return o;
}

OJ kindJSON(const ManifestKind& k) {
  OJ parts = OJ::array(), settings = OJ::array();
  for (const ManifestPart& p : k.Parts) parts.push_back(partJSON(p));
  for (const ManifestSetting& s : k.Settings) settings.push_back(settingJSON(s));
  OJ o{{"type", "kind"},        {"kind", k.Kind},   {"model", k.Model},       {"label", k.Label},
       {"count", k.Count},      {"max", k.Max},     {"flag", k.Flag},         {"endpoint", k.Endpoint},
       {"step", k.Step},        {"parts", parts},   {"settings", settings}};
  if (k.HoldSeconds != 0) o["holdSeconds"] = k.HoldSeconds;
  return o;
}

OJ bridgeJSON(const ManifestBridge& b) {
  OJ o{{"type", "bridge"},      {"protocol", b.Protocol}, {"version", b.Version},
       {"notify", b.Notify},    {"timeZone", b.TimeZone}, {"page", b.Page}};
  if (!b.Where.Host.empty()) o["host"] = b.Where.Host;
  if (!b.Where.Addresses.empty()) o["addresses"] = b.Where.Addresses;
  if (b.Where.WebPort != 0) o["webPort"] = b.Where.WebPort;
  if (b.Grow != 0) o["grow"] = b.Grow;
  if (!b.Where.WebCert.empty()) o["webCert"] = b.Where.WebCert;
  return o;
}

OJ zigbeeJSON(const ManifestZigbee& z) {
  OJ o{{"type", "zigbee"}, {"id", z.ID}, {"name", z.Name}, {"channel", z.Channel}, {"channels", OJ::array()}};
  for (int c : z.Channels) o["channels"].push_back(c);
  if (z.Changing) o["changing"] = true;
  return o;
}

bool lowerHex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Where trimmed(const Where& w) {
  Where out;
  out.Host = w.Host.substr(0, 63);
  for (const std::string& a : w.Addresses) {
    if (out.Addresses.size() == 4) break;
    if (!a.empty() && a.size() <= 45) out.Addresses.push_back(a);
  }
  out.WebPort = w.WebPort < 0 || w.WebPort > 65535 ? 0 : w.WebPort;
  if (out.WebPort != 0 && w.WebCert.size() == 64 && lowerHex(w.WebCert)) out.WebCert = w.WebCert;
  return out;
}

Helper::manifest Helper::manifestEntries() const {
  manifest m;
  m.bridge.Version = cfg_.Version;
  m.bridge.Notify = {"home"};
  if (cfg_.Notify) m.bridge.Notify.push_back("ntfy");
  if (cfg_.Push) m.bridge.Notify.insert(m.bridge.Notify.end(), {"push", "schedules", "messages"});
  m.bridge.TimeZone = cfg_.Location.name.empty() ? "Local" : cfg_.Location.name;
  m.bridge.Page = kHelperPage;
  if (cfg_.Where) m.bridge.Where = trimmed(cfg_.Where());
  if (cfg_.OnGrow) m.bridge.Grow = 16;

  const auto hold = std::chrono::duration_cast<std::chrono::seconds>(cfg_.AlertHold).count();
  m.kinds = {
      {"timer", "Brivanta Timer", "Timers", cfg_.Timers, 49, "-timers", 102, 2,
       {part("start", 0, "power"), part("done", 1, "button")},
       {S{.Role = "seconds", .Attribute = 0x00, .Type = "uint", .Min = 1, .Max = kWeek, .Unit = "s"},
        S{.Role = "label", .Attribute = 0x04, .Type = "string", .MaxBytes = 64},
        S{.Role = "remaining", .Attribute = 0x05, .Type = "uint", .Max = kWeek, .Unit = "s", .ReadOnly = true},
        S{.Role = "random", .Attribute = 0x06, .Type = "uint", .Max = kWeek, .Unit = "s"},
        S{.Role = "repeat", .Attribute = 0x07, .Type = "uint", .Max = 1}}},
      {"alert", "Brivanta Alert", "Alerts", cfg_.Alerts, 49, "-alerts", 202, 2,
       {part("fire", 0, "power"), part("showing", 1, "contact", "open")},
       {S{.Role = "message", .Attribute = 0x01, .Type = "string", .MaxBytes = 256}},
       hold},
      {"dates", "Brivanta Dates", "Date ranges", cfg_.Dates, 49, "-dates", 301, 1,
       {part("inRange", 0, "contact", "closed")},
       {S{.Role = "from", .Attribute = 0x02, .Type = "day"}, S{.Role = "until", .Attribute = 0x03, .Type = "day"}}},
      {"number", "Brivanta Number", "Numbers", cfg_.Numbers, 49, "-numbers", 401, 1,
       {part("on", 0, "power"), part("level", 0, "brightness")},
       {S{.Role = "min", .Attribute = 8, .Type = "int", .Min = -1000000, .Max = 1000000},
        S{.Role = "max", .Attribute = 9, .Type = "int", .Min = -1000000, .Max = 1000000},
        S{.Role = "unit", .Attribute = 10, .Type = "string", .MaxBytes = 16},
        S{.Role = "value", .Attribute = 11, .Type = "int", .Min = -1000000, .Max = 1000000, .ReadOnly = true}}},
      {"mode", "Brivanta Mode", "Modes", cfg_.Modes, 9, "-modes", 510, 10, {},
       {S{.Role = "names", .Attribute = 12, .Type = "string", .MaxBytes = 256},
        S{.Role = "current", .Attribute = 13, .Type = "uint", .Max = 8}}},
      {"counter", "Brivanta Counter", "Counters", cfg_.Counters, 24, "-counters", 604, 4,
       {part("count", 0, "power"), part("reached", 1, "contact", "open"), part("reset", 2, "power")},
       {S{.Role = "target", .Attribute = 14, .Type = "uint", .Min = 1, .Max = 1000},
        S{.Role = "window", .Attribute = 15, .Type = "uint", .Max = kWeek, .Unit = "s"},
        S{.Role = "count", .Attribute = 19, .Type = "uint", .Max = 65535, .ReadOnly = true}}},
      {"started", "Brivanta Started", "Power back", cfg_.Started, 1, "-started", 700, 1,
       {part("started", 0, "button")}, {}},
      {"hook", "Brivanta Hook", "Web addresses", cfg_.Hooks, 49, "-hooks", 801, 1, {part("called", 0, "button")},
       {S{.Role = "token", .Attribute = 20, .Type = "token", .MaxBytes = 32}}},
      {"weather", "Brivanta Weather", "Weather", cfg_.Weather, 1, "-weather", 900, 3,
       {part("temperature", 0, "temperature"), part("rainSoon", 1, "contact", "open"),
        part("frostTonight", 2, "contact", "open")},
       {S{.Role = "latitude", .Attribute = 0x15, .Type = "int", .Min = -900000, .Max = 900000, .Unit = "°",
          .Scale = 10000, .Manage = true},
        S{.Role = "longitude", .Attribute = 0x16, .Type = "int", .Min = -1800000, .Max = 1800000, .Unit = "°",
          .Scale = 10000, .Manage = true},
        S{.Role = "rainHours", .Attribute = 0x17, .Type = "uint", .Min = 1, .Max = 24, .Unit = "h"},
        S{.Role = "frost", .Attribute = 0x18, .Type = "int", .Min = -1000, .Max = 1000, .Unit = "°C", .Scale = 100},
        S{.Role = "updated", .Attribute = 0x19, .Type = "uint", .Max = 4294967295, .Unit = "unix", .ReadOnly = true}}},
      {"compare", "Brivanta Compare", "Comparisons", cfg_.Compares, 49, "-compares", 1001, 1,
       {part("holds", 0, "contact", "open")},
       {S{.Role = "a", .Attribute = 26, .Type = "source", .MaxBytes = 200},
        S{.Role = "b", .Attribute = 27, .Type = "source", .MaxBytes = 200},
        S{.Role = "op", .Attribute = 28, .Type = "uint", .Max = 2},
        S{.Role = "offset", .Attribute = 29, .Type = "int", .Min = -100000000, .Max = 100000000, .Scale = 100},
        S{.Role = "margin", .Attribute = 30, .Type = "uint", .Max = 100000000, .Scale = 100}}},
      {"sensor", "Brivanta Sensor", "Made-up sensors", cfg_.Sensors, 49, "-sensors", 1102, 2,
       {part("value", 0, "temperature"), part("yes", 1, "contact", "open")},
       {S{.Role = "sources", .Attribute = 31, .Type = "sources", .MaxBytes = 600},
        S{.Role = "function", .Attribute = 32, .Type = "uint", .Max = 8},
        S{.Role = "threshold", .Attribute = 33, .Type = "int", .Min = -100000000, .Max = 100000000, .Scale = 100},
        S{.Role = "minutes", .Attribute = 34, .Type = "uint", .Max = 10080, .Unit = "min"},
        S{.Role = "reading", .Attribute = 35, .Type = "int", .Min = -100000000, .Max = 100000000, .Scale = 100,
          .ReadOnly = true}}},
  };
  // A mode's eight states are its parts.
  for (int k = 1; k <= 8; ++k) m.kinds[4].Parts.push_back(ManifestPart{fmt::format("state{}", k), k - 1, "power", ""});
  m.zigbee = zigbee();
  return m;
}

std::vector<ManifestZigbee> Helper::zigbee() const {
  std::vector<ManifestZigbee> out;
  if (!cfg_.Zigbee) return out;
  for (ManifestZigbee z : cfg_.Zigbee()) {
    if (z.ID.empty()) continue;
    z.Type = "zigbee";
    out.push_back(std::move(z));
  }
  return out;
}

std::vector<std::string> Helper::Manifest() const {
  const manifest m = manifestEntries();
  std::vector<std::string> out{platform::json::Marshal(bridgeJSON(m.bridge))};
  for (const ManifestKind& k : m.kinds) out.push_back(platform::json::Marshal(kindJSON(k)));
  for (const ManifestZigbee& z : m.zigbee) out.push_back(platform::json::Marshal(zigbeeJSON(z)));
  return out;
}

std::optional<ManifestKind> Helper::kind(std::string_view name) const {
  for (ManifestKind& k : manifestEntries().kinds) {
    if (k.Kind == name) return std::move(k);
  }
  return std::nullopt;
}

platform::Result<void> Helper::Grow(const std::string& name, std::int64_t count) {
  if (!cfg_.OnGrow) return platform::Fail(ErrUnsupported);
  const auto k = kind(name);
  if (!k || count > k->Max) return platform::Fail(ErrCantGrow);
  if (count <= k->Count) return {};
  if (count - k->Count > 16) return platform::Fail(ErrCantGrow);
  if (auto r = cfg_.OnGrow(k->Flag.substr(1), count); !r) return r;
  std::string label = k->Label;
  for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  logf("a home controller asked for {} {} (now {}); restarting to add them", count, label, k->Count);
  return {};
}

platform::Result<void> Helper::MoveZigbee(const std::string& id, std::int64_t channel) {
  if (!cfg_.OnZigbee) return platform::Fail(ErrCantMoveZigbee);
  for (const ManifestZigbee& z : zigbee()) {
    if (z.ID != id) continue;
    const bool allowed = std::find(z.Channels.begin(), z.Channels.end(), channel) != z.Channels.end();
    if (z.Channel == 0 || z.Changing || !allowed) return platform::Fail(ErrCantMoveZigbee);
    if (channel == z.Channel) return {};
    if (auto r = cfg_.OnZigbee(id, channel); !r) return r;
    logf("a home controller moved {} from Zigbee channel {} to {}", z.Name, z.Channel, channel);
    return {};
  }
  return platform::Fail(ErrCantMoveZigbee);
}

const platform::Error ErrCantGrow = platform::Error::Sentinel("helper: can't grow to that");
const platform::Error ErrCountFixed = platform::Error::Sentinel("helper: that count is set on the command line");
const platform::Error ErrCantMoveZigbee = platform::Error::Sentinel("helper: can't move that Zigbee network there");
const platform::Error ErrUnsupported = platform::Error::Sentinel("unsupported operation");

}  // namespace brivanta::helper
