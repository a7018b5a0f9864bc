#include "internal/drivers/broadlink/hap.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/value.h"
#include "platform/strings.h"

namespace brivanta::drivers::broadlink {

namespace hap = pellow::hap;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

std::shared_ptr<hap::Service> infoFor(const std::string& name, const std::string& model, const std::string& mac) {
  auto info = hap::NewInfo({.Name = name,
                            .Manufacturer = "Broadlink",
                            .Model = model,
                            .Serial = mac,
                            .Firmware = "1.0.0",
                            .Identify = nullptr});
  bridge::NumberInfo(*info);
  return info;
}

Result<std::shared_ptr<hap::Service>> serviceIn(bridge::IDs& ids, const std::string& key, const std::string& block,
                                                std::string type, std::vector<hap::CharPtr> chars) {
  auto b = ids.Block(key, block);
  if (!b) return Fail(b.error());
  auto s = std::make_shared<hap::Service>();
  s->Type = std::move(type);
  s->Chars = std::move(chars);
  bridge::NumberInBlock(*s, *b);
  return s;
}

}  // namespace

HomeDevice::HomeDevice(std::unique_ptr<Client> c, platform::LogFunc logf, platform::Clock* clock)
    : c_(std::move(c)),
      mac_(platform::ToLowerASCII(c_->MAC)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock != nullptr ? *clock : platform::SystemClock()) {}

Result<void> HomeDevice::queue(job j) {
  if (!jobs_.TrySend(std::move(j))) return Fail("broadlink: too many codes waiting to be sent");
  return {};
}

void HomeDevice::send(const Context& ctx, const job& j) {
  auto r = c_->SendCode(ctx, j.data);
  if (!r) {
    logf_(fmt::format("broadlink {}: send {}: {}", mac_, platform::Quote(j.name), r.error().Text()));
    // Home took the write before the send; the switch goes back to what
    // the device still does. The event goes out even where the value looks
    // unchanged: the write may not be stored yet, and is then refused.
    j.sw->Update(j.before);
    j.sw->Send(j.before);
    return;
  }
  if (!j.button) return;
  (void)clock_.Sleep(ctx, kButtonShown);
  j.sw->SetValue(false);
}

void HomeDevice::Poll(const Context& ctx) {
  std::optional<platform::Error> err;
  std::optional<Client::Reading> reading;
  if (temp_) {
    auto r = c_->Sensors(ctx);
    if (r) {
      reading = *r;
    } else {
      err = r.error();
    }
  } else if (auto a = c_->Auth(ctx); !a) {
    err = a.error();
  }
  bool down = false;
  {
    std::lock_guard lk(mu_);
    if (err) {
      if (++missed_ == kMissedPolls) logf_(fmt::format("broadlink {}: {}", mac_, err->Text()));
    } else {
      if (missed_ >= kMissedPolls) logf_(fmt::format("broadlink {}: answering again", mac_));
      missed_ = 0;
    }
    down = missed_ >= kMissedPolls;
  }
  for (const auto& a : Accessories) a->SetReachable(!down);
  if (temp_) {
    driver::setIfChanged(*fault_, std::int64_t{down ? 1 : 0});
    if (reading) driver::setIfChanged(*temp_, reading->Temperature);
  }
  if (hum_) {
    driver::setIfChanged(*humFault_, std::int64_t{down ? 1 : 0});
    if (reading && reading->Humidity >= 0 && reading->Humidity <= 100) driver::setIfChanged(*hum_, reading->Humidity);
  }
  if (Report && !ctx.Done()) Report(err);
}

void HomeDevice::Run(const Context& ctx) {
  platform::Clock::Time next = clock_.Now() + kPollEvery;
  Poll(ctx);
  while (!ctx.Done()) {
    auto [tick, cancel] = platform::WithCancel(ctx);
    const platform::Clock::Timer t = clock_.AfterFunc(next - clock_.Now(), cancel);
    auto j = jobs_.Recv(tick);
    cancel();
    if (j) {
      send(ctx, *j);
      continue;
    }
    if (ctx.Done()) return;
    Poll(ctx);
    // Ticks missed while a send or a poll ran are dropped, as a ticker's are.
    next += kPollEvery;
    if (const auto now = clock_.Now(); next <= now) next = now + kPollEvery;
  }
}

Result<std::shared_ptr<HomeDevice>> NewDevice(std::unique_ptr<Client> c, const std::string& name,
                                              const std::string& model, const std::vector<Code>& codes, bool sensors,
                                              bridge::IDs& ids, platform::LogFunc logf, platform::Clock* clock) {
  const std::uint16_t type = c->Type;
  auto d = std::make_shared<HomeDevice>(std::move(c), std::move(logf), clock);
  const std::string modelText = model.empty() ? fmt::format("RM {:04x}", type) : model;
  const std::weak_ptr<HomeDevice> weak = d;
  for (const Code& code : codes) {
    auto on = ParseCode(code.On);
    if (!on) {
      d->logf_(fmt::format("broadlink {}: code {}: {}", d->mac_, platform::Quote(code.Name), on.error().Text()));
      continue;
    }
    std::optional<Bytes> off;
    if (!code.Off.empty()) {
      auto o = ParseCode(code.Off);
      if (!o) {
        d->logf_(fmt::format("broadlink {}: code {} off: {}", d->mac_, platform::Quote(code.Name), o.error().Text()));
        continue;
      }
      off = std::move(*o);
    }
    const std::string key = "broadlink:" + d->mac_ + ":code:" + code.Name;
    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    auto sw = hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false);
    auto s = serviceIn(ids, key, "switch", "49", {hap::Name(code.Name), sw});
    if (!s) return Fail(s.error());
    (*s)->Primary = true;
    // The switch is held weakly by its own handler, which the switch owns.
    const std::weak_ptr<hap::Characteristic> weakSw = sw;
    sw->OnWrite = [weak, weakSw, name = code.Name, on = std::move(*on), off](const hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      auto self = weakSw.lock();
      if (!dev || !self) return Fail("broadlink: the device is stopped");
      const bool* b = std::get_if<bool>(&v);
      const bool value = b != nullptr && *b;
      if (value) return dev->queue({.name = name, .data = on, .sw = self, .button = !off, .before = false});
      if (!off) return {};
      return dev->queue({.name = name + " off", .data = *off, .sw = self, .button = false, .before = true});
    };
    auto acc = std::make_shared<hap::Accessory>(*aid);
    acc->Services = {infoFor(code.Name, modelText, d->mac_), *s};
    d->Accessories.push_back(std::move(acc));
  }
  if (sensors) {
    const std::string key = "broadlink:" + d->mac_;
    const std::string shown = name.empty() ? "Broadlink" : name;
    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    d->temp_ = hap::CurrentTemperature();
    d->fault_ = hap::StatusFault();
    auto t = serviceIn(ids, key, "temperature", "8A", {hap::Name(shown + " Temperature"), d->temp_, d->fault_});
    if (!t) return Fail(t.error());
    (*t)->Primary = true;
    auto acc = std::make_shared<hap::Accessory>(*aid);
    acc->Services = {infoFor(shown, modelText, d->mac_), *t};
    if (type >= kNewerFamily) {
      d->hum_ = hap::CurrentHumidity();
      d->humFault_ = hap::StatusFault();
      auto h = serviceIn(ids, key, "humidity", "82", {hap::Name(shown + " Humidity"), d->hum_, d->humFault_});
      if (!h) return Fail(h.error());
      acc->Services.push_back(*h);
    }
    d->Accessories.push_back(std::move(acc));
  }
  return d;
}

}  // namespace brivanta::drivers::broadlink
