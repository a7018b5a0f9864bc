#include "internal/drivers/bond/client.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/driver/localjson.h"
#include "internal/driver/record.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::bond {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

const platform::Error ErrRejected =
    platform::Error::Sentinel("bond: the bridge no longer accepts this helper; add it again");
const platform::Error ErrLocked = platform::Error::Sentinel(
    "bond: the bridge isn't giving out its token; unplug it, plug it back in and try again within 10 minutes");
const platform::Error ErrBadID = platform::Error::Sentinel("bond: bad device id");

namespace {

constexpr json::Field<DeviceConfig> kDeviceFields[] = {
    {"id", &DeviceConfig::ID},
    {"name", &DeviceConfig::Name, json::Opt::kYes},
    {"type", &DeviceConfig::Type},
    {"actions", &DeviceConfig::Actions, json::Opt::kYes},
    {"max_speed", &DeviceConfig::MaxSpeed, json::Opt::kYes},
};

constexpr json::Field<Config> kConfigFields[] = {
    {"bondid", &Config::BondID},
    {"host", &Config::Host},
    {"model", &Config::Model, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"token", &Config::Token},
};

bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

platform::Error notBond(std::string_view what) { return Errorf("bond: {} isn't Bond's JSON", what); }

// The answer as a JSON object, or "isn't Bond's JSON".
Result<json::OrderedJson> object(std::string_view body, std::string_view what) {
  auto j = json::ParseOrdered(body);
  if (!j || !j->is_object()) return Fail(notBond(what));
  return std::move(*j);
}

Result<void> decodeInto(std::string_view body, std::string_view what, const json::Bindings& fields) {
  auto j = object(body, what);
  if (!j) return Fail(j.error());
  if (!json::Decode(*j, fields, {.null_document = false})) return Fail(notBond(what));
  return {};
}

}  // namespace

bool validID(std::string_view id) {
  return !id.empty() && id.size() <= 32 && std::all_of(id.begin(), id.end(), asciiAlnum);
}

bool validAction(std::string_view name) {
  return !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), asciiAlpha);
}

bool DeviceConfig::Has(std::string_view action) const {
  return std::find(Actions.begin(), Actions.end(), action) != Actions.end();
}

Result<Config> Config::fromJSON(const json::OrderedJson& j) {
  return driver::decodeWithList(j, kConfigFields, "devices", &Config::Devices, kDeviceFields);
}

json::OrderedJson Config::toJSON() const {
  return driver::encodeWithList(*this, kConfigFields, "devices", Devices, kDeviceFields);
}

Result<bond::Version> decodeVersion(std::string_view body) {
  bond::Version v;
  if (auto r = decodeInto(body, "version", {{"target", &v.Target},
                                            {"fw_ver", &v.Firmware},
                                            {"bondid", &v.BondID},
                                            {"make", &v.Make},
                                            {"model", &v.Model}});
      !r) {
    return Fail(r.error());
  }
  if (!validID(v.BondID)) return Fail("bond: the bridge answered without its id");
  return v;
}

Result<std::string> decodeToken(std::string_view body) {
  std::int64_t locked = 0;
  std::string token;
  if (auto r = decodeInto(body, "token", {{"locked", &locked}, {"token", &token}}); !r) return Fail(r.error());
  if (locked != 0) return Fail(ErrLocked);
  if (token.empty()) return Fail("bond: the bridge answered without a token");
  return token;
}

Result<std::vector<std::string>> decodeDeviceList(std::string_view body) {
  auto j = object(body, "device list");
  if (!j) return Fail(j.error());
  std::vector<std::string> ids;
  for (const auto& [name, value] : j->items()) {
    (void)value;
    if (name != "_" && validID(name)) ids.push_back(name);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<DeviceInfo> decodeDevice(std::string_view body, std::string_view what) {
  DeviceInfo d;
  if (auto r = decodeInto(body, what, {{"name", &d.Name},
                                       {"type", &d.Type},
                                       {"location", &d.Location},
                                       {"template", &d.Template},
                                       {"actions", &d.Actions}});
      !r) {
    return Fail(r.error());
  }
  return d;
}

Result<bond::Properties> decodeProperties(std::string_view body, std::string_view what) {
  bond::Properties p;
  if (auto r = decodeInto(body, what, {{"max_speed", &p.MaxSpeed}, {"trust_state", &p.TrustState}}); !r) {
    return Fail(r.error());
  }
  return p;
}

Result<bond::State> decodeState(std::string_view body, std::string_view what) {
  bond::State s;
  if (auto r = decodeInto(body, what, {{"power", &s.Power},
                                       {"speed", &s.Speed},
                                       {"light", &s.Light},
                                       {"brightness", &s.Brightness},
                                       {"direction", &s.Direction},
                                       {"open", &s.Open},
                                       {"position", &s.Position},
                                       {"flame", &s.Flame}});
      !r) {
    return Fail(r.error());
  }
  return s;
}

Result<std::string> Client::exchange(const platform::Context& ctx, const std::string& method, const std::string& path,
                                     const std::string& what, bool auth, const std::string& body) const {
  if (Host.empty()) return Fail("bond: no address");
  if (auth && Token.empty()) return Fail(ErrRejected);
  driver::localRequest req{.Method = method, .Host = Host, .Port = 80, .Path = path};
  if (!body.empty()) {
    req.Headers.emplace_back("Content-Type", "application/json");
    req.Body = body;
  }
  if (auth) {
    req.Headers.emplace_back("BOND-Token", Token);
    req.Secrets = {Token};
  }
  auto resp = driver::localJSON(ctx, HTTP, req);
  if (!resp) {
    if (platform::Is(resp.error(), driver::ErrBadAddress)) return Fail(Errorf("bond: {}: bad address", what));
    return Fail(platform::Wrapf(resp.error(), "bond: {}: {}", what, resp.error().Text()));
  }
  if (resp->Status == 401) return Fail(ErrRejected);
  if (!resp->OK()) return Fail(Errorf("bond: {}: {}", what, resp->Phrase()));
  return std::move(resp->Body);
}

Result<bond::Version> Client::Version(const platform::Context& ctx) const {
  auto body = exchange(ctx, "GET", "/v2/sys/version", "version", false, "");
  if (!body) return Fail(body.error());
  return decodeVersion(*body);
}

Result<std::string> Client::Pair(const platform::Context& ctx) const {
  auto body = exchange(ctx, "GET", "/v2/token", "token", false, "");
  if (!body) return Fail(body.error());
  return decodeToken(*body);
}

Result<std::vector<std::string>> Client::Devices(const platform::Context& ctx) const {
  auto body = exchange(ctx, "GET", "/v2/devices", "device list", true, "");
  if (!body) return Fail(body.error());
  return decodeDeviceList(*body);
}

Result<DeviceInfo> Client::Device(const platform::Context& ctx, const std::string& id) const {
  if (!validID(id)) return Fail(ErrBadID);
  const std::string what = "device " + id;
  auto body = exchange(ctx, "GET", "/v2/devices/" + id, what, true, "");
  if (!body) return Fail(body.error());
  return decodeDevice(*body, what);
}

Result<bond::Properties> Client::Properties(const platform::Context& ctx, const std::string& id) const {
  if (!validID(id)) return Fail(ErrBadID);
  const std::string what = "properties of " + id;
  auto body = exchange(ctx, "GET", "/v2/devices/" + id + "/properties", what, true, "");
  if (!body) return Fail(body.error());
  return decodeProperties(*body, what);
}

Result<bond::State> Client::State(const platform::Context& ctx, const std::string& id) const {
  if (!validID(id)) return Fail(ErrBadID);
  const std::string what = "state of " + id;
  auto body = exchange(ctx, "GET", "/v2/devices/" + id + "/state", what, true, "");
  if (!body) return Fail(body.error());
  return decodeState(*body, what);
}

Result<void> Client::Action(const platform::Context& ctx, const std::string& id, const std::string& action,
                            std::optional<std::int64_t> arg) const {
  if (!validID(id)) return Fail(ErrBadID);
  if (!validAction(action)) return Fail(Errorf("bond: no action {}", platform::Quote(action)));
  const std::string body = arg ? fmt::format("{{\"argument\":{}}}", *arg) : "{}";
  std::lock_guard lk(*mu);
  auto r = exchange(ctx, "PUT", "/v2/devices/" + id + "/actions/" + action, action + " on " + id, true, body);
  if (!r) return Fail(r.error());
  return {};
}

Result<Config> Load(const platform::Context& ctx, const Client& c) {
  auto v = c.Version(ctx);
  if (!v) return Fail(v.error());
  auto ids = c.Devices(ctx);
  if (!ids) return Fail(ids.error());
  Config cfg{.BondID = v->BondID, .Host = c.Host, .Model = v->Model, .Firmware = v->Firmware, .Token = c.Token,
             .Devices = {}};
  for (const std::string& id : *ids) {
    auto d = c.Device(ctx, id);
    if (!d) return Fail(d.error());
    DeviceConfig dc{.ID = id, .Name = d->Name, .Type = d->Type, .Actions = d->Actions, .MaxSpeed = 0};
    if (d->Type == "CF") {
      auto p = c.Properties(ctx, id);
      if (!p) return Fail(p.error());
      dc.MaxSpeed = p->MaxSpeed;
    }
    cfg.Devices.push_back(std::move(dc));
  }
  return cfg;
}

}  // namespace brivanta::drivers::bond
