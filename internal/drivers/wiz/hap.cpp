#include "internal/drivers/wiz/hap.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/driver/write.h"
#include "internal/drivers/wiz/color.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"
#include "platform/json_record.h"

namespace brivanta::drivers::wiz {

// How long one write from Home may talk to the device, on a context of its
// own that does not end with the HomeKit connection.
constexpr std::chrono::seconds kWrite{7};

namespace json = platform::json;
using json::OrderedJson;
using platform::Fail;
using platform::Result;

namespace {

constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"ip", &Config::IP},
    {"model", &Config::Model, json::Opt::kYes},
    {"kind", &Config::Kind},
    {"firmware", &Config::Firmware, json::Opt::kYes},
};

}  // namespace

Result<Config> Config::fromJSON(const OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

Config FromInfo(const std::string& ip, const SystemConfig& sys) {
  return Config{.ID = lights::NormalMAC(sys.MAC),
                .Name = "",
                .IP = ip,
                .Model = sys.ModuleName,
                .Kind = KindOf(sys.ModuleName),
                .Firmware = sys.FwVersion};
}

Device::Device(Key, Client c, Config cfg, platform::LogFunc logf, platform::Clock& clock)
    : lanDevice(clock), c_(std::move(c)), cfg_(std::move(cfg)), logf_(driver::logOrDrop(std::move(logf))) {}

Result<void> Device::write(const OrderedJson& params) {
  return lights::write(mu_, kWrite, logf_, "wiz", lights::who(cfg_.Name, cfg_.ID),
                       [&](const platform::Context& ctx) { return c_.SetPilot(ctx, params); });
}

Result<void> Device::color(double hue, double saturation) {
  const Color c = RGB(hue, saturation);
  return write({{"r", c.R}, {"g", c.G}, {"b", c.B}});
}

Result<void> Device::Poll(const platform::Context& ctx) {
  auto p = c_.GetPilot(ctx);
  if (!p) {
    lights::setIf(*fault_, std::int64_t{1});
    return Fail(p.error());
  }
  lights::setIf(*fault_, std::int64_t{0});
  lights::setIf(*on_, p->State);
  if (inUse_) lights::setIf(*inUse_, p->State);
  if (bri_ && p->Dimming) lights::setIf(*bri_, std::clamp<std::int64_t>(*p->Dimming, 0, 100));
  if (temp_ && p->Temp && *p->Temp > 0) lights::setIf(*temp_, Mireds(*p->Temp));
  if (hue_ && sat_ && p->R && p->G && p->B) {
    const HS hs = HueSat(*p->R, *p->G, *p->B);
    lights::setIf(*hue_, hs.Hue);
    lights::setIf(*sat_, hs.Sat);
  }
  return {};
}

Result<std::shared_ptr<Device>> NewDevice(Client c, bridge::IDs& ids, platform::LogFunc logf, const Config& cfg,
                                          platform::Clock* clock) {
  if (cfg.ID.empty()) return std::shared_ptr<Device>();
  auto d = std::make_shared<Device>(Device::Key(), std::move(c), cfg, std::move(logf), driver::clockOr(clock));
  d->kind_ = cfg.Kind.empty() ? KindOf(cfg.Model) : cfg.Kind;
  const bool plug = d->kind_ == kPlug;
  d->on_ = pellow::hap::On();
  d->fault_ = pellow::hap::StatusFault();
  std::vector<std::shared_ptr<pellow::hap::Characteristic>> chars = {d->on_};
  if (plug) {
    d->inUse_ = pellow::hap::OutletInUse();
    chars.push_back(d->inUse_);
  } else {
    d->bri_ = pellow::hap::Brightness();
    chars.push_back(d->bri_);
    if (d->kind_ == kColor || d->kind_ == kTunable) {
      d->temp_ = pellow::hap::ColorTemperature(kMinMireds, kMaxMireds);
      chars.push_back(d->temp_);
    }
    if (d->kind_ == kColor) {
      d->hue_ = pellow::hap::Hue();
      d->sat_ = pellow::hap::Saturation();
      chars.push_back(d->hue_);
      chars.push_back(d->sat_);
    }
  }
  const std::string name = !cfg.Name.empty() ? cfg.Name : plug ? "WiZ Plug" : "WiZ Light";
  auto acc = lights::assemble(ids, {.Key = lights::Key("wiz", cfg.ID),
                                    .Block = plug ? "main" : lights::kLightBlock,
                                    .Type = plug ? lights::kOutlet : lights::kLightbulb,
                                    .Name = name,
                                    .Maker = "WiZ",
                                    .Model = cfg.Model.empty() ? "WiZ" : cfg.Model,
                                    .Serial = cfg.ID,
                                    .Firmware = cfg.Firmware,
                                    .Chars = std::move(chars),
                                    .Fault = d->fault_});
  if (!acc) return Fail(acc.error());
  d->Accessories = {std::move(*acc)};

  const std::weak_ptr<Device> weak = d;
  // Home may still write while the bridge stops: the server answers that it
  // can't reach the device.
  auto bind = driver::writesThrough(weak, "wiz: the device is stopped");
  d->on_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
    return dev.write({{"state", lights::boolean(v)}});
  });
  if (d->bri_) {
    d->bri_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
      const std::int64_t pct = lights::whole(lights::number(v), 0, 100);
      if (pct <= 0) return dev.write({{"state", false}});
      return dev.write({{"state", true}, {"dimming", std::max<std::int64_t>(pct, 10)}});
    });
  }
  if (d->temp_) {
    d->temp_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
      return dev.write({{"temp", Kelvin(lights::whole(lights::number(v), 0, 1000000))}});
    });
  }
  if (d->hue_) lights::bindHueSat(*d, &Device::hue_, &Device::sat_, bind, &Device::color);
  return d;
}

}  // namespace brivanta::drivers::wiz
