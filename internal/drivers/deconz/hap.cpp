#include "internal/drivers/deconz/hap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "platform/json_record.h"

namespace brivanta::drivers::deconz {

namespace json = platform::json;
using pellow::hap::CharPtr;
using platform::Fail;
using platform::Result;

namespace {

enum class Kind { kOutlet, kOnOff, kDimmable, kCT, kColor, kExtended, kCover,
                  kMotion, kContact, kTemperature, kHumidity, kLeak, kSmoke, kLux };

struct typeRow {
  std::string_view type;
  Kind kind;
};
constexpr typeRow kTypes[] = {
    {"On/Off plug-in unit", Kind::kOutlet},
    {"On/Off output", Kind::kOutlet},
    {"Smart plug", Kind::kOutlet},
    {"On/Off light", Kind::kOnOff},
    {"Dimmable light", Kind::kDimmable},
    {"Color temperature light", Kind::kCT},
    {"Color light", Kind::kColor},
    {"Extended color light", Kind::kExtended},
    {"Window covering device", Kind::kCover},
    {"Window covering controller", Kind::kCover},
    {"ZHAPresence", Kind::kMotion},
    {"ZHAOpenClose", Kind::kContact},
    {"ZHATemperature", Kind::kTemperature},
    {"ZHAHumidity", Kind::kHumidity},
    {"ZHAWater", Kind::kLeak},
    {"ZHAFire", Kind::kSmoke},
    {"ZHALightLevel", Kind::kLux},
};

std::optional<Kind> kindOf(std::string_view type) {
  for (const typeRow& r : kTypes) {
    if (r.type == type) return r.kind;
  }
  return std::nullopt;
}

bool isSensor(Kind k) { return k >= Kind::kMotion; }

constexpr json::Field<Device> kDeviceFields[] = {
    {"id", &Device::ID},
    {"type", &Device::Type},
    {"name", &Device::Name, json::Opt::kYes},
    {"maker", &Device::Maker, json::Opt::kYes},
    {"model", &Device::Model, json::Opt::kYes},
    {"firmware", &Device::Firmware, json::Opt::kYes},
    {"battery", &Device::Battery, json::Opt::kYes},
    {"ctmin", &Device::CTMin, json::Opt::kYes},
    {"ctmax", &Device::CTMax, json::Opt::kYes},
};

json::Bindings deviceFields(Device& d) {
  json::Bindings b;
  for (const json::Field<Device>& f : kDeviceFields) {
    std::visit([&](auto m) { b.push_back({f.key, &(d.*m)}); }, f.member);
  }
  return b;
}

struct ctBounds {
  std::int64_t lo, hi;
};
ctBounds ctRange(const Device& d) {
  if (d.CTMin >= 1 && d.CTMin < d.CTMax) return {d.CTMin, d.CTMax};
  return {153, 500};
}

// v limited to lo..hi, NaN counting as nan.
double limit(double v, double lo, double hi, double nan) { return std::isnan(v) ? nan : std::clamp(v, lo, hi); }

CharPtr byteChar(std::string type, std::vector<std::string> perms, std::int64_t max, std::int64_t value,
                 std::string unit = "") {
  CharPtr c = pellow::hap::NewChar(std::move(type), "uint8", std::move(perms), value);
  c->Unit = std::move(unit);
  c->Min = 0;
  c->Max = static_cast<double>(max);
  c->Step = 1;
  return c;
}

const std::vector<std::string> kRE = {"pr", "ev"};
const std::vector<std::string> kRWE = {"pr", "pw", "ev"};

std::string displayName(const Device& d) { return d.Name.empty() ? d.Type : d.Name; }

}  // namespace

// One device state: the saved device, its kind, the gateway's current ID for
// it and the characteristics its kind uses (null where it has none).
struct Gateway::dev {
  Device saved;
  Kind kind;
  ctBounds ct;
  std::string id;  // guarded by the gateway's mu_; empty until a poll finds it
  CharPtr fault, on, inUse, bri, temp, hue, sat, cur, tgt, pos, val, batt, low;
};

Result<Config> Config::fromJSON(const json::OrderedJson& j) {
  Config c;
  std::vector<json::OrderedJson> devices;
  if (auto r = json::Decode(j, {{"bridge_id", &c.BridgeID},
                                {"host", &c.Host},
                                {"key", &c.Key},
                                {"name", &c.Name},
                                {"devices", json::ListOf(c.Devices, deviceFields, "device")}});
      !r) {
    return Fail(r.error());
  }
  return c;
}

json::OrderedJson Config::toJSON() const {
  json::OrderedJson j = json::OrderedJson::object();
  j["bridge_id"] = BridgeID;
  j["host"] = Host;
  j["key"] = Key;
  if (!Name.empty()) j["name"] = Name;
  if (!Devices.empty()) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const Device& d : Devices) list.push_back(json::EncodeRecord(d, kDeviceFields));
    j["devices"] = std::move(list);
  }
  return j;
}

bool Supported(std::string_view type) { return kindOf(type).has_value(); }

std::vector<Device> Devices(const std::map<std::string, Light>& lights, const std::map<std::string, Sensor>& sensors) {
  std::vector<Device> out;
  for (const auto& [_, l] : lights) {
    if (l.UniqueID.empty() || !Supported(l.Type)) continue;
    out.push_back({.ID = l.UniqueID, .Type = l.Type, .Name = l.Name, .Maker = l.Maker, .Model = l.ModelID,
                   .Firmware = l.SWVersion, .Battery = false, .CTMin = l.CTMin, .CTMax = l.CTMax});
  }
  for (const auto& [_, s] : sensors) {
    if (s.UniqueID.empty() || !Supported(s.Type)) continue;
    out.push_back({.ID = s.UniqueID, .Type = s.Type, .Name = s.Name, .Maker = s.Maker, .Model = s.ModelID,
                   .Firmware = s.SWVersion, .Battery = s.Config.Battery.has_value(), .CTMin = 0, .CTMax = 0});
  }
  std::stable_sort(out.begin(), out.end(), [](const Device& a, const Device& b) { return a.ID < b.ID; });
  return out;
}

std::int64_t BriFromPercent(double p) { return lights::whole(p * 254 / 100, 1, 254); }
std::int64_t PercentFromBri(std::int64_t b) { return lights::whole(static_cast<double>(b) * 100 / 254, 1, 100); }
std::int64_t HueFromDegrees(double d) { return lights::whole(limit(d, 0, 360, 0) * 65535 / 360, 0, 65535); }
double DegreesFromHue(std::int64_t h) { return 360.0 * static_cast<double>(std::clamp<std::int64_t>(h, 0, 65535)) / 65535; }
std::int64_t SatFromPercent(double s) { return lights::whole(limit(s, 0, 100, 0) * 254 / 100, 0, 254); }
double PercentFromSat(std::int64_t s) { return static_cast<double>(std::clamp<std::int64_t>(s, 0, 254)) * 100 / 254; }

Gateway::Gateway(Key, Client c, platform::LogFunc logf, Config saved, platform::Clock& clock)
    : client_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      saved_(std::move(saved)),
      clock_(clock) {}

std::string Gateway::label() const { return saved_.Name.empty() ? saved_.BridgeID : saved_.Name; }

Result<void> Gateway::write(dev& d, const json::OrderedJson& body) {
  std::string id;
  {
    std::lock_guard lk(mu_);
    id = d.id;
  }
  if (id.empty()) return Fail("deconz: the gateway hasn't listed this device yet");
  return lights::write(wmu_, lights::kHTTPLightWrite, logf_, "deconz", lights::who(d.saved.Name, d.saved.ID),
                       [&](const platform::Context& ctx) { return client_.SetLight(ctx, id, body); });
}

void Gateway::attach(const std::weak_ptr<Gateway>& weak, dev& d) {
  // Held weakly: Home may still write while the bridge stops. The device
  // state lives as long as its gateway.
  auto bind = [weak, dp = &d](auto body) {
    return [weak, dp, body](const pellow::hap::Value& v) -> Result<void> {
      auto g = weak.lock();
      if (!g) return Fail("deconz: the gateway is stopped");
      return g->write(*dp, body(*dp, v));
    };
  };
  if (d.on) {
    d.on->OnWrite = bind([](dev&, const pellow::hap::Value& v) { return json::OrderedJson{{"on", lights::boolean(v)}}; });
  }
  if (d.bri) {
    d.bri->OnWrite = bind([](dev&, const pellow::hap::Value& v) {
      const double p = std::round(limit(lights::number(v), -1, 101, 0));
      if (p <= 0) return json::OrderedJson{{"on", false}};
      return json::OrderedJson{{"on", true}, {"bri", BriFromPercent(p)}};
    });
  }
  if (d.temp) {
    d.temp->OnWrite = bind([](dev& x, const pellow::hap::Value& v) {
      return json::OrderedJson{{"ct", lights::whole(lights::number(v), x.ct.lo, x.ct.hi)}};
    });
  }
  if (d.hue) {
    d.hue->OnWrite = bind([](dev& x, const pellow::hap::Value& v) {
      return json::OrderedJson{{"hue", HueFromDegrees(lights::number(v))},
                               {"sat", SatFromPercent(lights::number(x.sat->Value()))}};
    });
    d.sat->OnWrite = bind([](dev& x, const pellow::hap::Value& v) {
      return json::OrderedJson{{"hue", HueFromDegrees(lights::number(x.hue->Value()))},
                               {"sat", SatFromPercent(lights::number(v))}};
    });
  }
  if (d.tgt) {
    d.tgt->OnWrite = bind([](dev&, const pellow::hap::Value& v) {
      return json::OrderedJson{{"lift", 100 - lights::whole(lights::number(v), 0, 100)}};
    });
  }
}

namespace {

// Status Fault of a device that a poll did not show.
void showMissing(Gateway::dev& d) { lights::setIf(*d.fault, 1); }

void showLight(Gateway::dev& d, const LightState& s) {
  lights::setIf(*d.fault, s.Reachable && !*s.Reachable ? 1 : 0);
  if (d.kind == Kind::kCover) {
    std::optional<std::int64_t> pos;
    if (s.Lift) {
      pos = 100 - std::clamp<std::int64_t>(*s.Lift, 0, 100);
    } else if (s.Open) {
      pos = *s.Open ? 100 : 0;
    }
    if (pos) {
      lights::setIf(*d.cur, *pos);
      lights::setIf(*d.tgt, *pos);
    }
    lights::setIf(*d.pos, 2);
    return;
  }
  if (s.On) {
    lights::setIf(*d.on, *s.On);
    if (d.inUse) lights::setIf(*d.inUse, *s.On);
  }
  if (d.bri && s.Bri) lights::setIf(*d.bri, PercentFromBri(*s.Bri));
  if (d.temp && s.CT) lights::setIf(*d.temp, std::clamp(*s.CT, d.ct.lo, d.ct.hi));
  if (d.hue && s.Hue) lights::setIf(*d.hue, DegreesFromHue(*s.Hue));
  if (d.sat && s.Sat) lights::setIf(*d.sat, PercentFromSat(*s.Sat));
}

std::int64_t flag(bool b) { return b ? 1 : 0; }

void showSensor(Gateway::dev& d, const Sensor& s) {
  lights::setIf(*d.fault, s.Config.Reachable && !*s.Config.Reachable ? 1 : 0);
  const SensorState& st = s.State;
  switch (d.kind) {
    case Kind::kMotion:
      if (st.Presence) lights::setIf(*d.val, *st.Presence);
      break;
    case Kind::kContact:
      if (st.Open) lights::setIf(*d.val, flag(*st.Open));
      break;
    case Kind::kLeak:
      if (st.Water) lights::setIf(*d.val, flag(*st.Water));
      break;
    case Kind::kSmoke:
      if (st.Fire) lights::setIf(*d.val, flag(*st.Fire));
      break;
    case Kind::kHumidity:
      if (st.Humidity) lights::setIf(*d.val, limit(*st.Humidity / 100, 0, 100, 0));
      break;
    case Kind::kTemperature:
      if (st.Temperature) lights::setIf(*d.val, limit(*st.Temperature / 100, -270, 100, -270));
      break;
    case Kind::kLux:
      if (st.Lux) lights::setIf(*d.val, limit(*st.Lux, 0.0001, 100000, 0.0001));
      break;
    case Kind::kOutlet:
    case Kind::kOnOff:
    case Kind::kDimmable:
    case Kind::kCT:
    case Kind::kColor:
    case Kind::kExtended:
    case Kind::kCover:
      break;
  }
  if (d.batt && s.Config.Battery) {
    const double b = limit(*s.Config.Battery, 0, 100, 0);
    lights::setIf(*d.batt, lights::whole(b, 0, 100));
    lights::setIf(*d.low, flag(b < 20));
  }
}

// The gateway's ID of every entry by its unique ID, for entries whose ID is
// a gateway ID.
template <typename T>
std::map<std::string, std::string> idsByUnique(const std::map<std::string, T>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& [id, e] : entries) {
    if (!e.UniqueID.empty() && validID(id)) out[e.UniqueID] = id;
  }
  return out;
}

}  // namespace

Result<void> Gateway::Poll(const platform::Context& ctx) {
  auto lightsRead = client_.Lights(ctx);
  Result<std::map<std::string, Sensor>> sensorsRead = lightsRead ? client_.Sensors(ctx) : Fail(lightsRead.error());
  if (!lightsRead || !sensorsRead) {
    for (const auto& d : devs_) showMissing(*d);
    return Fail(lightsRead ? sensorsRead.error() : lightsRead.error());
  }
  const auto lightIDs = idsByUnique(*lightsRead);
  const auto sensorIDs = idsByUnique(*sensorsRead);
  for (const auto& d : devs_) {
    const auto& ids = d->val ? sensorIDs : lightIDs;
    const auto it = ids.find(d->saved.ID);
    const std::string id = it == ids.end() ? "" : it->second;
    {
      std::lock_guard lk(mu_);
      d->id = id;
    }
    if (id.empty()) {
      showMissing(*d);
    } else if (d->val) {
      showSensor(*d, sensorsRead->at(id));
    } else {
      showLight(*d, lightsRead->at(id).State);
    }
  }
  return {};
}

void Gateway::Run(const platform::Context& ctx) {
  lights::Run(
      ctx, clock_,
      [this](const platform::Context& c) -> Result<void> {
        auto r = Poll(c);
        // Reported here rather than by the loop: the health registry hears
        // of every poll, also one that ended with the context.
        if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
        if (!r && !c.Err()) logf_(fmt::format("deconz: {}: {}", label(), r.error().Text()));
        return r;
      },
      nullptr);
}

Result<std::shared_ptr<Gateway>> NewGateway(Client c, bridge::IDs& ids, platform::LogFunc logf, const Config& saved,
                                            platform::Clock* clock) {
  auto g = std::make_shared<Gateway>(Gateway::Key(), std::move(c), std::move(logf), saved,
                                     clock != nullptr ? *clock : platform::SystemClock());
  const std::weak_ptr<Gateway> weak = g;
  for (const Device& saved_dev : saved.Devices) {
    const auto kind = kindOf(saved_dev.Type);
    if (!kind || saved_dev.ID.empty()) continue;
    auto d = std::make_unique<Gateway::dev>();
    d->saved = saved_dev;
    d->kind = *kind;
    d->ct = ctRange(saved_dev);
    const std::string key = "deconz:" + saved_dev.ID;
    const std::string name = displayName(saved_dev);

    using namespace pellow::hap;
    std::string type, block;
    std::vector<CharPtr> chars;
    switch (d->kind) {
      case Kind::kOnOff:
      case Kind::kDimmable:
      case Kind::kCT:
      case Kind::kColor:
      case Kind::kExtended:
        type = "43", block = "light";
        d->on = On();
        chars.push_back(d->on);
        if (d->kind != Kind::kOnOff) chars.push_back(d->bri = Brightness());
        if (d->kind == Kind::kCT || d->kind == Kind::kExtended) {
          chars.push_back(d->temp = ColorTemperature(d->ct.lo, d->ct.hi));
        }
        if (d->kind == Kind::kColor || d->kind == Kind::kExtended) {
          chars.push_back(d->hue = Hue());
          chars.push_back(d->sat = Saturation());
        }
        break;
      case Kind::kOutlet:
        type = "47", block = "outlet";
        chars = {d->on = On(), d->inUse = OutletInUse()};
        break;
      case Kind::kCover:
        type = "8C", block = "cover";
        chars = {d->cur = byteChar("6D", kRE, 100, 0, "percentage"), d->tgt = byteChar("7C", kRWE, 100, 0, "percentage"),
                 d->pos = byteChar("72", kRE, 2, 2)};
        break;
      case Kind::kMotion:
        type = "85", block = "sensor", chars = {d->val = MotionDetected()};
        break;
      case Kind::kContact:
        type = "80", block = "sensor", chars = {d->val = ContactState()};
        break;
      case Kind::kTemperature:
        type = "8A", block = "sensor", chars = {d->val = CurrentTemperature()};
        break;
      case Kind::kHumidity:
        type = "82", block = "sensor", chars = {d->val = CurrentHumidity()};
        break;
      case Kind::kLeak:
        type = "83", block = "sensor", chars = {d->val = LeakDetected()};
        break;
      case Kind::kSmoke:
        type = "87", block = "sensor", chars = {d->val = SmokeDetected()};
        break;
      case Kind::kLux: {
        type = "84", block = "sensor";
        CharPtr lux = NewChar("6B", "float", kRE, 0.0001);
        lux->Unit = "lux";
        lux->Min = 0.0001;
        lux->Max = 100000;
        chars = {d->val = lux};
        break;
      }
    }
    d->fault = StatusFault();

    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    auto main_block = ids.Block(key, block);
    if (!main_block) return Fail(main_block.error());
    auto main = std::make_shared<Service>();
    main->Type = type;
    main->Primary = true;
    main->Chars.push_back(Name(name));
    main->Chars.insert(main->Chars.end(), chars.begin(), chars.end());
    main->Chars.push_back(d->fault);
    bridge::NumberInBlock(*main, *main_block);

    auto acc = std::make_shared<Accessory>(*aid);
    acc->Services = {lights::info(name, saved_dev.Maker.empty() ? "deCONZ" : saved_dev.Maker,
                                  saved_dev.Model.empty() ? saved_dev.Type : saved_dev.Model, saved_dev.ID,
                                  saved_dev.Firmware),
                     std::move(main)};
    if (saved_dev.Battery && isSensor(d->kind)) {
      auto batt_block = ids.Block(key, "battery");
      if (!batt_block) return Fail(batt_block.error());
      CharPtr charging = ChargingState();
      lights::setIf(*charging, 2);
      auto battery = std::make_shared<Service>();
      battery->Type = "96";
      battery->Chars = {d->batt = BatteryLevel(), charging, d->low = StatusLowBattery()};
      bridge::NumberInBlock(*battery, *batt_block);
      acc->Services.push_back(std::move(battery));
    }
    g->Accessories.push_back(std::move(acc));
    Gateway::attach(weak, *d);
    g->devs_.push_back(std::move(d));
  }
  return g;
}

}  // namespace brivanta::drivers::deconz
