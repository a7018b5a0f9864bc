#include "internal/drivers/kasa/hap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/status.h"
#include "platform/json_record.h"

namespace brivanta::drivers::kasa {

using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

namespace {

using platform::json::Bindings;

Bindings socketFields(Socket& s) { return {{"id", &s.ID}, {"name", &s.Name}}; }

Bindings configFields(Config& c) {
  return {{"id", &c.ID},       {"name", &c.Name},         {"ip", &c.IP},
          {"model", &c.Model}, {"kind", &c.Kind},         {"firmware", &c.Firmware},
          {"sockets", platform::json::ListOf(c.Sockets, socketFields, "a socket")}};
}

// One number of "%d.%d.%d" at text[i]: an optional sign and digits.
std::optional<long> kasaScanInt(const std::string& text, std::size_t& i) {
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  const std::size_t digits = j;
  while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
  if (j == digits) return std::nullopt;
  long v = 0;
  const char* from = text.data() + (text[i] == '+' ? i + 1 : i);
  if (std::from_chars(from, text.data() + j, v).ec != std::errc()) return std::nullopt;
  i = j;
  return v;
}

}  // namespace

Result<Config> Config::fromJSON(const OrderedJson& j) {
  Config c;
  if (auto d = platform::json::Decode(j, configFields(c)); !d) return Fail(d.error());
  return c;
}

OrderedJson Config::toJSON() const {
  OrderedJson out = OrderedJson::object();
  using platform::json::Opt;
  platform::json::EncodeField(out, "id", &ID, Opt::kNo);
  platform::json::EncodeField(out, "name", &Name, Opt::kYes);
  platform::json::EncodeField(out, "ip", &IP, Opt::kNo);
  platform::json::EncodeField(out, "model", &Model, Opt::kYes);
  platform::json::EncodeField(out, "kind", &Kind, Opt::kNo);
  platform::json::EncodeField(out, "firmware", &Firmware, Opt::kYes);
  if (!Sockets.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const Socket& s : Sockets) {
      OrderedJson e = OrderedJson::object();
      platform::json::EncodeField(e, "id", &s.ID, Opt::kNo);
      platform::json::EncodeField(e, "name", &s.Name, Opt::kYes);
      list.push_back(std::move(e));
    }
    out["sockets"] = std::move(list);
  }
  return out;
}

Config FromInfo(const std::string& ip, const SysInfo& info) {
  Config c{.ID = info.DeviceID,
           .Name = info.Alias,
           .IP = ip,
           .Model = info.Model,
           .Kind = info.Kind(),
           .Firmware = info.SWVer,
           .Sockets = {}};
  for (const Child& ch : info.Children) c.Sockets.push_back({info.ChildID(ch.ID), ch.Alias});
  return c;
}

std::string firmware(const std::string& fw) {
  std::size_t i = 0;
  long n[3] = {};
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= fw.size() || fw[i] != '.') return "1.0.0";
      ++i;
    }
    auto v = kasaScanInt(fw, i);
    if (!v) return "1.0.0";
    n[k] = *v;
  }
  return fmt::format("{}.{}.{}", n[0], n[1], n[2]);
}

Device::Device(Key, Client c, Config cfg, platform::LogFunc logf, DeviceOptions o)
    : lanDevice(driver::clockOr(o.clock)),
      c_(std::move(c)),
      cfg_(std::move(cfg)),
      logf_(driver::logOrDrop(std::move(logf))),
      opts_(o) {}

Result<std::shared_ptr<Device>> NewDevice(Client c, IDs& ids, platform::LogFunc logf, const Config& cfg,
                                          DeviceOptions o) {
  auto d = std::make_shared<Device>(Device::Key{}, std::move(c), cfg, std::move(logf), o);
  d->self_ = d;
  const std::string name = !cfg.Name.empty() ? cfg.Name : "Kasa " + (cfg.Model.empty() ? "plug" : cfg.Model);
  if (cfg.Kind == "strip") {
    for (std::size_t k = 0; k < cfg.Sockets.size(); ++k) {
      const Socket& s = cfg.Sockets[k];
      const std::string sockName = !s.Name.empty() ? s.Name : fmt::format("{} {}", name, k + 1);
      if (auto r = d->add(ids, "kasa:" + s.ID, s.ID, sockName); !r) return Fail(r.error());
    }
  } else if (cfg.Kind == "dimmer" || cfg.Kind == "outlet" || cfg.Kind == "switch") {
    if (auto r = d->add(ids, "kasa:" + cfg.ID, "", name); !r) return Fail(r.error());
  } else {
    return std::shared_ptr<Device>{};
  }
  if (d->parts_.empty()) return std::shared_ptr<Device>{};
  return d;
}

Result<void> Device::add(IDs& ids, const std::string& key, const std::string& child, const std::string& name) {
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, "main");
  if (!block) return Fail(block.error());

  part p;
  p.child = child;
  p.acc = std::make_shared<pellow::hap::Accessory>(*aid);
  auto info = pellow::hap::NewInfo({.Name = name,
                                    .Manufacturer = "TP-Link",
                                    .Model = cfg_.Model.empty() ? "Kasa" : cfg_.Model,
                                    .Serial = child.empty() ? cfg_.ID : child,
                                    .Firmware = firmware(cfg_.Firmware),
                                    .Identify = {}});
  bridge::NumberInfo(*info);
  p.acc->Services.push_back(info);

  auto main = std::make_shared<pellow::hap::Service>();
  main->Primary = true;
  main->Chars.push_back(pellow::hap::Name(name));
  p.on = pellow::hap::On();
  main->Chars.push_back(p.on);
  if (cfg_.Kind == "dimmer") {
    main->Type = "43";
    p.bri = pellow::hap::Brightness();
    main->Chars.push_back(p.bri);
  } else if (cfg_.Kind == "switch") {
    main->Type = "49";
  } else {
    main->Type = "47";
    p.inUse = pellow::hap::OutletInUse();
    main->Chars.push_back(p.inUse);
  }
  p.fault = pellow::hap::StatusFault();
  main->Chars.push_back(p.fault);
  bridge::NumberInBlock(*main, *block);
  p.acc->Services.push_back(main);

  std::weak_ptr<Device> weak = self_;
  p.on->OnWrite = [weak, child](const pellow::hap::Value& v) -> Result<void> {
    auto self = weak.lock();
    if (!self) return Fail(pellow::hap::Status{pellow::hap::kBusy});
    return self->writeOn(child, v);
  };
  if (p.bri) {
    p.bri->OnWrite = [weak](const pellow::hap::Value& v) -> Result<void> {
      auto self = weak.lock();
      if (!self) return Fail(pellow::hap::Status{pellow::hap::kBusy});
      return self->writeBrightness(v);
    };
  }
  Accessories.push_back(p.acc);
  parts_.push_back(std::move(p));
  return {};
}

Result<void> Device::write(const std::function<Result<void>(const platform::Context&)>& cmd) {
  // Its own deadline: Home's request may be gone before the plug answers,
  // and the command should still land.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), opts_.commandTimeout);
  auto r = cmd(ctx);
  cancel();
  if (!r) logf_(fmt::format("kasa: {}: {}", cfg_.Name.empty() ? cfg_.ID : cfg_.Name, r.error().Text()));
  return r;
}

Result<void> Device::writeOn(const std::string& child, const pellow::hap::Value& v) {
  const bool* b = std::get_if<bool>(&v);
  const bool on = b != nullptr && *b;
  return write([&](const platform::Context& ctx) { return c_.SetRelay(ctx, child, on); });
}

Result<void> Device::writeBrightness(const pellow::hap::Value& v) {
  const std::int64_t* n = std::get_if<std::int64_t>(&v);
  const std::int64_t pct = n != nullptr ? *n : 0;
  if (pct <= 0) return write([&](const platform::Context& ctx) { return c_.SetRelay(ctx, "", false); });
  return write([&](const platform::Context& ctx) { return c_.SetBrightness(ctx, pct); });
}

void Device::show(const SysInfo& info) {
  for (const part& p : parts_) {
    bool on = false;
    if (!p.child.empty()) {
      for (const Child& ch : info.Children) {
        if (info.ChildID(ch.ID) == p.child) {
          on = ch.State == 1;
          break;
        }
      }
    } else {
      on = info.RelayState == 1;
    }
    // SetValue, not Update: a change made at the device itself must reach
    // the controllers that subscribed, as an event.
    p.on->SetValue(on);
    if (p.inUse) p.inUse->SetValue(on);
    if (p.bri && info.Brightness && *info.Brightness > 0) p.bri->SetValue(std::min<std::int64_t>(*info.Brightness, 100));
  }
}

Result<void> Device::Poll(const platform::Context& ctx) {
  auto info = c_.SysInfo(ctx);
  if (info) show(*info);
  for (const part& p : parts_) driver::showFault(*p.fault, info.has_value());
  if (!info) return Fail(info.error());
  return {};
}

void Device::Run(const platform::Context& ctx) {
  platform::Clock::Time next = clock().Now() + opts_.interval;
  for (;;) {
    auto r = Poll(ctx);
    if (ctx.Err()) return;
    if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    const platform::Clock::Time now = clock().Now();
    if (now < next) {
      if (!clock().SleepUntil(ctx, next)) return;
      next += opts_.interval;
      continue;
    }
    // The poll outlasted a tick: poll again at once, keeping the ticks'
    // phase; ticks missed meanwhile are not made up.
    while (next <= now) next += opts_.interval;
  }
}

}  // namespace brivanta::drivers::kasa
