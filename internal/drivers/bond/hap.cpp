#include "internal/drivers/bond/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/value.h"

namespace brivanta::drivers::bond {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

constexpr auto kActionLimit = std::chrono::seconds(5);

CharPtr bounded(std::string type, std::string format, std::vector<std::string> perms, const pellow::hap::Input& v,
                double min, double max, std::string unit = "") {
  CharPtr c = pellow::hap::NewChar(std::move(type), std::move(format), std::move(perms), v);
  c->Min = min;
  c->Max = max;
  c->Step = 1;
  c->Unit = std::move(unit);
  return c;
}

// A uint8 percentage 0 … 100 in steps of 1, starting at 0, Home may write it
// or not.
CharPtr position(std::string type, bool writable) {
  std::vector<std::string> perms{"pr", "ev"};
  if (writable) perms = {"pr", "pw", "ev"};
  return bounded(std::move(type), "uint8", std::move(perms), std::int64_t{0}, 0, 100, "percentage");
}

// A written value as a number: an integer as it is, a boolean as 0 or 1, a
// float unchanged, anything else 0.
double written(const pellow::hap::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return lights::number(v);
}

std::shared_ptr<pellow::hap::Service> service(std::string type, std::vector<CharPtr> chars) {
  auto s = std::make_shared<pellow::hap::Service>();
  s->Type = std::move(type);
  s->Chars = std::move(chars);
  return s;
}

bool shown(const std::string& type) {
  return type == "CF" || type == "FP" || type == "GX" || type == "LT" || type == "MS" || type == "MSD";
}

}  // namespace

std::int64_t PercentFor(std::int64_t level, std::int64_t max) {
  if (max < 1) return 0;
  const double p = static_cast<double>(level) * 100.0 / static_cast<double>(max);
  return lights::whole(p, 0, 100);
}

std::string firmware(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  return lights::firmware(text);
}

std::int64_t speedLevel(double p, std::int64_t m) {
  const double level = std::ceil((p - 0.5) * static_cast<double>(m) / 100.0);
  return static_cast<std::int64_t>(std::clamp(level, 1.0, static_cast<double>(std::max<std::int64_t>(m, 1))));
}

Device::Device(Key, std::shared_ptr<const Client> c, platform::LogFunc logf, Config cfg, DeviceConfig dev)
    : c_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      cfg_(std::move(cfg)),
      dev_(std::move(dev)) {}

std::string Device::who() const { return dev_.Name.empty() ? dev_.ID : dev_.Name; }

std::int64_t Device::speeds() const { return dev_.MaxSpeed > 0 ? dev_.MaxSpeed : 3; }

Result<void> Device::act(const std::string& action, std::optional<std::int64_t> arg) {
  if (!dev_.Has(action)) return Fail(Errorf("bond: {} can't {}", who(), action));
  // A context of its own: the action's 5 s apply whoever wrote.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kActionLimit);
  auto r = c_->Action(ctx, dev_.ID, action, arg);
  cancel();
  if (!r) logf_(fmt::format("bond: {}: {}", who(), r.error().Text()));
  return r;
}

Result<void> Device::write(const std::string& which, const pellow::hap::Value& v) {
  const double n = written(v);
  if (which == "active") return act(n != 0 ? "TurnOn" : "TurnOff");
  if (which == "speed") {
    const double p = std::isnan(n) ? 0 : std::clamp(n, 0.0, 100.0);
    if (p == 0) return act("TurnOff");
    return act("SetSpeed", speedLevel(p, speeds()));
  }
  if (which == "direction") return act("SetDirection", n != 0 ? -1 : 1);
  if (which == "lightOn") return act(n != 0 ? lightOnAct_ : lightOffAct_);
  if (which == "brightness") {
    const std::int64_t b = lights::whole(n, -1, 1000);
    if (b <= 0) return act(lightOffAct_);
    return act("SetBrightness", std::min<std::int64_t>(b, 100));
  }
  if (which == "target") {
    const std::int64_t t = lights::whole(n, 0, 100);
    if (dev_.Has("SetPosition")) return act("SetPosition", 100 - t);
    return act(t < 50 ? "Close" : "Open");
  }
  return act(n != 0 ? "TurnOn" : "TurnOff");  // a switch's On
}

Result<void> Device::Poll(const platform::Context& ctx) {
  auto s = c_->State(ctx, dev_.ID);
  for (const CharPtr& f : faults_) (void)driver::showFault(*f, s.has_value());
  if (!s) return Fail(s.error());
  const std::int64_t m = speeds();
  if (active_ && s->Power) driver::setIfChanged(*active_, std::int64_t{*s->Power != 0 ? 1 : 0});
  if (speed_ && s->Speed) driver::setIfChanged(*speed_, static_cast<double>(PercentFor(*s->Speed, m)));
  if (dir_ && s->Direction) driver::setIfChanged(*dir_, std::int64_t{*s->Direction < 0 ? 1 : 0});
  if (lightOn_) {
    std::optional<std::int64_t> light = s->Light;
    if (!light && dev_.Type == "LT") light = s->Power;
    if (light) driver::setIfChanged(*lightOn_, *light != 0);
  }
  if (lightBri_ && s->Brightness) driver::setIfChanged(*lightBri_, std::clamp<std::int64_t>(*s->Brightness, 0, 100));
  if (cur_) {
    std::optional<std::int64_t> pos;
    if (dev_.Has("SetPosition") && s->Position) {
      pos = 100 - std::clamp<std::int64_t>(*s->Position, 0, 100);
    } else if (s->Open) {
      pos = *s->Open != 0 ? 100 : 0;
    }
    if (pos) {
      driver::setIfChanged(*cur_, *pos);
      driver::setIfChanged(*tgt_, *pos);
    }
  }
  if (on_ && s->Power) driver::setIfChanged(*on_, *s->Power != 0);
  return {};
}

void Device::Run(const platform::Context& ctx) {
  platform::Clock& clock = Clock != nullptr ? *Clock : platform::SystemClock();
  driver::pollLoop(ctx, clock, [this](const platform::Context& c) { return Poll(c); },
                   [this](const std::optional<platform::Error>& err) {
                     if (Report) Report(err);
                   });
}

Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<const Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                          const Config& cfg, const DeviceConfig& dev) {
  if (!shown(dev.Type) || !validID(dev.ID)) return std::shared_ptr<Device>();
  const std::string name = dev.Name.empty() ? "Bond " + dev.ID : dev.Name;
  const std::string key = "bond:" + cfg.BondID + ":" + dev.ID;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto mainBlock = ids.Block(key, "main");
  if (!mainBlock) return Fail(mainBlock.error());

  auto d = std::make_shared<Device>(Device::Key(), std::move(c), std::move(logf), cfg, dev);
  const std::weak_ptr<Device> weak = d;
  auto hook = [weak](std::string which) {
    return [weak, which = std::move(which)](const pellow::hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail("bond: the device is stopped");
      return dev->write(which, v);
    };
  };
  auto fault = [&d] {
    CharPtr f = bounded("77", "uint8", {"pr", "ev"}, std::int64_t{0}, 0, 1);
    d->faults_.push_back(f);
    return f;
  };
  auto light = [&](const std::string& lightName, bool standAlone) {
    if (standAlone && !dev.Has("TurnLightOn") && dev.Has("TurnOn")) {
      d->lightOnAct_ = "TurnOn";
      d->lightOffAct_ = "TurnOff";
    }
    d->lightOn_ = pellow::hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false);
    d->lightOn_->OnWrite = hook("lightOn");
    std::vector<CharPtr> chars{pellow::hap::Name(lightName), d->lightOn_};
    if (dev.Has("SetBrightness")) {
      d->lightBri_ = bounded("8", "int", {"pr", "pw", "ev"}, std::int64_t{100}, 0, 100, "percentage");
      d->lightBri_->OnWrite = hook("brightness");
      chars.push_back(d->lightBri_);
    }
    chars.push_back(fault());
    return service("43", std::move(chars));
  };
  auto switchSvc = [&] {
    d->on_ = pellow::hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false);
    d->on_->OnWrite = hook("on");
    return service("49", {pellow::hap::Name(name), d->on_, fault()});
  };

  std::vector<std::shared_ptr<pellow::hap::Service>> svcs;
  std::string model;
  if (dev.Type == "CF") {
    model = "Ceiling Fan";
    d->active_ = bounded("B0", "uint8", {"pr", "pw", "ev"}, std::int64_t{0}, 0, 1);
    d->active_->ValidValues = {0, 1};
    d->active_->OnWrite = hook("active");
    std::vector<CharPtr> chars{pellow::hap::Name(name), d->active_};
    if (dev.Has("SetSpeed")) {
      d->speed_ = bounded("29", "float", {"pr", "pw", "ev"}, 0.0, 0, 100, "percentage");
      d->speed_->OnWrite = hook("speed");
      chars.push_back(d->speed_);
    }
    if (dev.Has("SetDirection")) {
      d->dir_ = bounded("28", "int", {"pr", "pw", "ev"}, std::int64_t{0}, 0, 1);
      d->dir_->OnWrite = hook("direction");
      chars.push_back(d->dir_);
    }
    chars.push_back(fault());
    auto fan = service("B7", std::move(chars));
    bridge::NumberInBlock(*fan, *mainBlock);
    svcs.push_back(std::move(fan));
    if (dev.Has("TurnLightOn")) {
      auto lightBlock = ids.Block(key, "light");
      if (!lightBlock) return Fail(lightBlock.error());
      auto l = light(name + " Light", false);
      bridge::NumberInBlock(*l, *lightBlock);
      svcs.push_back(std::move(l));
    }
  } else {
    std::shared_ptr<pellow::hap::Service> s;
    if (dev.Type == "LT") {
      model = "Light";
      s = light(name, true);
    } else if (dev.Type == "MS" || dev.Type == "MSD") {
      model = "Shade";
      d->cur_ = position("6D", false);
      d->tgt_ = position("7C", true);
      d->tgt_->OnWrite = hook("target");
      CharPtr state = bounded("72", "uint8", {"pr", "ev"}, std::int64_t{2}, 0, 2);
      s = service("8C", {pellow::hap::Name(name), d->cur_, d->tgt_, std::move(state), fault()});
    } else {
      model = dev.Type == "FP" ? "Fireplace" : "Bond Device";
      s = switchSvc();
    }
    bridge::NumberInBlock(*s, *mainBlock);
    svcs.push_back(std::move(s));
  }
  svcs.front()->Primary = true;

  auto acc = std::make_shared<pellow::hap::Accessory>(*aid);
  acc->Services.push_back(lights::info(name, "Bond", model, cfg.BondID + "-" + dev.ID, firmware(cfg.Firmware)));
  for (auto& s : svcs) acc->Services.push_back(std::move(s));
  d->Accessories = {std::move(acc)};
  return d;
}

}  // namespace brivanta::drivers::bond
