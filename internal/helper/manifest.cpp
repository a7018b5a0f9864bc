/*
 * Builds the manifest's JSON entries and carries out the two requests a home controller can make
 * of the helper as a whole: more accessories of a kind, or another channel for a Zigbee network.
 * Every call of Manifest builds the list afresh, the bridge first, then the kinds in their order,
 * then the networks. Grow and MoveZigbee check a request against the same data the manifest shows
 * before they hand it to the program's callbacks, and log it only once the callback has succeeded.
 * The keys stand in the order they are inserted, because the JSON type is the ordered one.
 */
#include "internal/helper/manifest.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/helper/root.h"
#include "platform/strings.h"
#include "platform/json.h"

namespace brivanta::helper {
namespace {

using OJ = nlohmann::ordered_json;
OJ partJSON(const ManifestPart& p) {
  OJ o{{"role", p.Role}, {"offset", p.Offset}, {"characteristic", p.Characteristic}};
  if (!p.Active.empty()) o["active"] = p.Active;
  return o;
}

// Zero, empty and false mean "not given" and leave the key out. A setting with Min 0 and Max 8
// therefore shows only "max":8, and a reader has to take a missing minimum as zero or none.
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
  // The channel list starts as an empty array, so a network without channels shows [] and the key
  // is always there.
  OJ o{{"type", "zigbee"}, {"id", z.ID}, {"name", z.Name}, {"channel", z.Channel}, {"channels", OJ::array()}};
  for (int c : z.Channels) o["channels"].push_back(c);
  if (z.Changing) o["changing"] = true;
  return o;
}

// An empty string passes, so the caller has to check the length itself.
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
  // Addresses that are empty or too long are passed over without using up one of the four places.
  for (const std::string& a : w.Addresses) {
    if (out.Addresses.size() == 4) break;
    if (!a.empty() && a.size() <= 45) out.Addresses.push_back(a);
  }
  out.WebPort = w.WebPort < 0 || w.WebPort > 65535 ? 0 : w.WebPort;
  // Tests the port already bounded above, so this has to come after it: a port of 70000 becomes 0
  // and takes the pin with it.
  if (out.WebPort != 0 && w.WebCert.size() == 64 && lowerHex(w.WebCert)) out.WebCert = w.WebCert;
  return out;
}

root::root(Core& core, const std::vector<std::unique_ptr<Kind>>& kinds)
    : core_(core), kinds_(kinds), set_(std::make_shared<settings>(*this, 0)) {}

ManifestBridge root::bridge() const {
  const Config& cfg = core_.Cfg();
  ManifestBridge b;
  b.Version = cfg.Version;
  b.Notify = {"home"};
  if (cfg.Notify) b.Notify.push_back("ntfy");
  if (cfg.Push) b.Notify.insert(b.Notify.end(), {"push", "schedules", "messages"});
  b.TimeZone = cfg.Location.name.empty() ? "Local" : cfg.Location.name;
  b.Page = kHelperPage;
  if (cfg.Where) b.Where = trimmed(cfg.Where());
  // The same 16 that Grow allows in one request; the two have to change together.
  if (cfg.OnGrow) b.Grow = 16;
  return b;
}

std::vector<ManifestZigbee> root::zigbee() const {
  std::vector<ManifestZigbee> out;
  if (!core_.Cfg().Zigbee) return out;
  for (ManifestZigbee z : core_.Cfg().Zigbee()) {
    // A move request names its network by ID, so one without an ID could not be addressed. Leaving
    // it out here also means that an empty ID in a request matches nothing.
    if (z.ID.empty()) continue;
    z.Type = "zigbee";
    out.push_back(std::move(z));
  }
  return out;
}

std::vector<std::string> root::Manifest() const {
  std::vector<std::string> out{platform::json::Marshal(bridgeJSON(bridge()))};
  for (const auto& k : kinds_) out.push_back(platform::json::Marshal(kindJSON(k->Manifest())));
  for (const ManifestZigbee& z : zigbee()) out.push_back(platform::json::Marshal(zigbeeJSON(z)));
  return out;
}

std::optional<ManifestKind> root::kind(std::string_view name) const {
  for (const auto& k : kinds_) {
    ManifestKind m = k->Manifest();
    if (m.Kind == name) return m;
  }
  return std::nullopt;
}

// A count at or below the present one succeeds without a call, so a repeated request does no harm.
// With 2 timers, 18 is accepted (16 more) and 19 is refused, although the kind's maximum is 49.
platform::Result<void> root::Grow(const std::string& name, std::int64_t count) {
  const Config& cfg = core_.Cfg();
  if (!cfg.OnGrow) return platform::Fail(ErrUnsupported);
  const auto k = kind(name);
  if (!k || count > k->Max) return platform::Fail(ErrCantGrow);
  if (count <= k->Count) return {};
  if (count - k->Count > 16) return platform::Fail(ErrCantGrow);
  // The callback gets the flag's name without its hyphen, "timers" for "-timers"; a kind's Flag
  // must not be empty, or substr throws.
  if (auto r = cfg.OnGrow(k->Flag.substr(1), count); !r) return r;
  core_.Logf("a home controller asked for {} {} (now {}); restarting to add them", count,
             platform::ToLowerASCII(k->Label), k->Count);
  return {};
}

platform::Result<void> root::MoveZigbee(const std::string& id, std::int64_t channel) {
  const Config& cfg = core_.Cfg();
  if (!cfg.OnZigbee) return platform::Fail(ErrCantMoveZigbee);
  for (const ManifestZigbee& z : zigbee()) {
    if (z.ID != id) continue;
    const bool allowed = std::find(z.Channels.begin(), z.Channels.end(), channel) != z.Channels.end();
    // Comes before the test for the same channel, so a network that is changing or whose channel
    // is 0 refuses even the channel it already shows.
    if (z.Channel == 0 || z.Changing || !allowed) return platform::Fail(ErrCantMoveZigbee);
    if (channel == z.Channel) return {};
    if (auto r = cfg.OnZigbee(id, channel); !r) return r;
    core_.Logf("a home controller moved {} from Zigbee channel {} to {}", z.Name, z.Channel, channel);
    return {};
  }
  return platform::Fail(ErrCantMoveZigbee);
}

const tandrel::dm::Info& root::SettingsInfo() const {
  using tandrel::dm::Privilege;
  // Built once and shared, since SettingsInfo returns a reference that has to stay valid after the
  // call.
  static const tandrel::dm::Info info =
      settingsInfo({roSetting(0x0010), {.ID = 0x0011, .Read = Privilege::kView, .List = true}, rwSetting(0x0012),
                    rwSetting(0x0024), {.ID = 0x0025, .Read = Privilege::kView, .Write = Privilege::kManage}});
  return info;
}

platform::Result<void> root::ReadSetting(std::int64_t, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                         tandrel::tlv::Tag tag) {
  switch (attribute) {
    // The same protocol number as the default in ManifestBridge, which the bridge entry shows.
    case 0x0010: w.Uint(tag, 2); return {};
    case 0x0011:
      w.StartArray(tag);
      for (const std::string& entry : Manifest()) w.String(tandrel::tlv::Tag{}, entry);
      w.End();
      return {};
    case 0x0012:
    case 0x0024:
    case 0x0025: w.String(tag, ""); return {};
  }
  return settingsStatus(tandrel::im::Status::kUnsupportedAttribute);
}

const platform::Error ErrCantGrow = platform::Error::Sentinel("helper: can't grow to that");
const platform::Error ErrCountFixed = platform::Error::Sentinel("helper: that count is set on the command line");
const platform::Error ErrCantMoveZigbee = platform::Error::Sentinel("helper: can't move that Zigbee network there");
const platform::Error ErrUnsupported = platform::Error::Sentinel("unsupported operation");

}  // namespace brivanta::helper
