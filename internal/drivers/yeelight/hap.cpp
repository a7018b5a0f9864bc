/*
 * Shows a bulb as a HomeKit accessory: polls copy its state into characteristics, and writes from
 * Home become commands. NewDevice makes the characteristics the Config flags ask for, assembles
 * the accessory and then binds the write handlers. A handler builds commands and passes them to
 * write, which adds the transition and sends them as one conversation under mu_. Poll runs the
 * other way and leaves a characteristic alone when the bulb gave no usable value. The temperature
 * and colour characteristics may be null, so they are tested before use.
 */
#include "internal/drivers/yeelight/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/driver/write.h"
#include "internal/drivers/yeelight/discover.h"
#include "internal/lights/color.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"
#include "platform/json_record.h"

namespace brivanta::drivers::yeelight {

namespace json = platform::json;
using json::OrderedJson;
using platform::Fail;
using platform::Result;

namespace {

// One table serves reading and writing, so the two can't drift apart. Its order is the order of
// the keys in the saved JSON.
constexpr json::Field<Config> kConfigFields[] = {
    {"id", &Config::ID},
    {"name", &Config::Name, json::Opt::kYes},
    {"ip", &Config::IP},
    {"model", &Config::Model, json::Opt::kYes},
    {"firmware", &Config::Firmware, json::Opt::kYes},
    {"ct", &Config::CT, json::Opt::kYes},
    {"color", &Config::Color, json::Opt::kYes},
};

// The same formula converts mireds to kelvins and back. v must not be 0; both callers limit it to
// a positive range first.
std::int64_t inverted(std::int64_t v) { return static_cast<std::int64_t>(std::round(1e6 / static_cast<double>(v))); }

// std::clamp would not bring a NaN into range, so it becomes 0 first, a value inside both ranges
// used here.
double limited(double v, double lo, double hi) { return std::isnan(v) ? 0 : std::clamp(v, lo, hi); }

}  // namespace

Result<Config> Config::fromJSON(const OrderedJson& j) { return json::DecodeRecord(j, kConfigFields); }
OrderedJson Config::toJSON() const { return json::EncodeRecord(*this, kConfigFields); }

std::int64_t Kelvin(std::int64_t mireds) {
  return std::clamp(inverted(std::clamp(mireds, kMinMireds, kMaxMireds)), kMinKelvin, kMaxKelvin);
}

std::int64_t Mireds(std::int64_t kelvin) {
  // The outer limit matters here: 1700 K inverts to 588 and becomes 500, so anything from 2000 K
  // down is shown as 500 mireds.
  return std::clamp(inverted(std::clamp(kelvin, kMinKelvin, kMaxKelvin)), kMinMireds, kMaxMireds);
}

HS HueSat(std::int64_t rgb) {
  const std::int64_t v = std::clamp<std::int64_t>(rgb, 0, 0xffffff);
  const double r = static_cast<double>((v >> 16) & 0xff) / 255;
  const double g = static_cast<double>((v >> 8) & 0xff) / 255;
  const double b = static_cast<double>(v & 0xff) / 255;
  const lights::HS hs = lights::RGBToHS(r, g, b);
  return HS{limited(hs.Hue, 0, 360), limited(hs.Sat, 0, 100)};
}

Device::Device(Key, std::unique_ptr<Client> c, Config cfg, platform::LogFunc logf, platform::Clock& clock)
    : lanDevice(clock), c_(std::move(c)), cfg_(std::move(cfg)), logf_(driver::logOrDrop(std::move(logf))) {}

Result<void> Device::write(std::vector<Command> cmds) {
  for (Command& c : cmds) {
    // Appended after the command's own values, so set_bright [80] goes out as [80,"smooth",300].
    c.Params.emplace_back(std::string("smooth"));
    c.Params.emplace_back(std::int64_t{300});
  }
  return lights::write(mu_, kWrite, logf_, "yeelight", lights::who(cfg_.Name, cfg_.ID),
                       [&](const platform::Context& ctx) -> Result<void> {
                         auto r = c_->Do(ctx, cmds);
                         if (!r) return Fail(r.error());
                         return {};
                       });
}

Result<void> Device::color(double hue, double saturation) {
  std::int64_t h = lights::whole(hue, 0, 360);
  // 360 and 0 are the same hue, and the bulb is sent 0: 359.6 rounds to 360 and goes out as 0.
  if (h == 360) h = 0;
  const std::int64_t s = lights::whole(saturation, 0, 100);
  return write({{"set_hsv", {h, s}}});
}

Result<void> Device::Poll(const platform::Context& ctx) {
  auto p = c_->State(ctx);
  if (!p) {
    // Only the fault changes on a failed poll; the other characteristics keep what they showed
    // last.
    lights::setIf(*fault_, std::int64_t{1});
    return Fail(p.error());
  }
  lights::setIf(*fault_, std::int64_t{0});
  lights::setIf(*on_, p->On);
  if (p->Bright >= 0) lights::setIf(*bri_, std::min<std::int64_t>(p->Bright, 100));
  // Without the check a missing value of 0 or less would be limited to 1700 K and shown as 500
  // mireds.
  if (temp_ && p->CT > 0) lights::setIf(*temp_, Mireds(p->CT));
  if (hue_ && sat_) {
    // Mode 3 takes hue and saturation as sent, mode 1 works them out from RGB. In another mode the
    // last colour stays on show.
    if (p->Mode == 3 && p->Hue >= 0 && p->Sat >= 0) {
      lights::setIf(*hue_, static_cast<double>(std::min<std::int64_t>(p->Hue, 360)));
      lights::setIf(*sat_, static_cast<double>(std::min<std::int64_t>(p->Sat, 100)));
    } else if (p->Mode == 1 && p->RGB >= 0) {
      const HS hs = HueSat(p->RGB);
      lights::setIf(*hue_, hs.Hue);
      lights::setIf(*sat_, hs.Sat);
    }
  }
  return {};
}

Result<std::shared_ptr<Device>> NewDevice(std::unique_ptr<Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                          const Config& cfg, platform::Clock* clock) {
  const std::string id = NormalID(cfg.ID);
  // Success with a null pointer, not an error, so a caller must check the pointer as well as the
  // result.
  if (id.empty()) return std::shared_ptr<Device>();
  auto d = std::make_shared<Device>(Device::Key(), std::move(c), cfg, std::move(logf), driver::clockOr(clock));
  d->on_ = pellow::hap::On();
  d->bri_ = pellow::hap::Brightness();
  d->fault_ = pellow::hap::StatusFault();
  // The order in which characteristics are added is the order they have in the service, and their
  // instance IDs follow it.
  std::vector<std::shared_ptr<pellow::hap::Characteristic>> chars = {d->on_, d->bri_};
  if (cfg.CT) {
    d->temp_ = pellow::hap::ColorTemperature(kMinMireds, kMaxMireds);
    chars.push_back(d->temp_);
  }
  if (cfg.Color) {
    d->hue_ = pellow::hap::Hue();
    d->sat_ = pellow::hap::Saturation();
    chars.push_back(d->hue_);
    chars.push_back(d->sat_);
  }
  auto acc = lights::assemble(ids, {.Key = Key(id),
                                    .Name = cfg.Name.empty() ? "Yeelight" : cfg.Name,
                                    .Maker = "Yeelight",
                                    .Model = cfg.Model.empty() ? "Yeelight" : cfg.Model,
                                    .Serial = id,
                                    .Firmware = cfg.Firmware,
                                    .Chars = std::move(chars),
                                    .Fault = d->fault_});
  if (!acc) return Fail(acc.error());
  d->Accessories = {std::move(*acc)};

  // The device owns its characteristics and they own their handlers; a shared_ptr in a handler
  // would close a cycle and the device would never be freed.
  const std::weak_ptr<Device> weak = d;
  // Home may still write while the bridge stops: the server answers that it
  // can't reach the bulb.
  auto bind = driver::writesThrough(weak, "yeelight: the device is stopped");
  d->on_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
    return dev.write({{"set_power", {std::string(lights::boolean(v) ? "on" : "off")}}});
  });
  d->bri_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
    // Rounded first: a brightness of 0.4 switches the bulb off.
    const std::int64_t pct = lights::whole(lights::number(v), 0, 100);
    if (pct <= 0) return dev.write({{"set_power", {std::string("off")}}});
    // Power comes first, so setting a brightness also switches on a bulb that is off. 0.5 rounds
    // to 1 and takes this path.
    return dev.write({{"set_power", {std::string("on")}}, {"set_bright", {pct}}});
  });
  if (d->temp_) {
    d->temp_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
      const std::int64_t mireds = lights::whole(lights::number(v), kMinMireds, kMaxMireds);
      return dev.write({{"set_ct_abx", {Kelvin(mireds)}}});
    });
  }
  // set_hsv needs both values but Home writes them one by one, so each write goes out with the
  // stored value of the other. Testing hue_ is enough, as both are made together.
  if (d->hue_) lights::bindHueSat(*d, &Device::hue_, &Device::sat_, bind, &Device::color);
  return d;
}

}  // namespace brivanta::drivers::yeelight
