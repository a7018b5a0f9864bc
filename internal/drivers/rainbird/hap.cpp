#include "internal/drivers/rainbird/hap.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "pellow/hap/value.h"
#include "platform/task_group.h"

namespace brivanta::drivers::rainbird {

using platform::Fail;
using platform::Result;

namespace {

constexpr std::int64_t kMaxSeconds = 15300;  // just above 255 minutes
constexpr auto kPending = std::chrono::minutes(2);
constexpr auto kRelayLimit = std::chrono::seconds(30);

std::int64_t bounded(std::int64_t s) { return std::clamp<std::int64_t>(s, 1, kMaxSeconds); }

void longDuration(pellow::hap::Characteristic& c) { c.Max = static_cast<double>(kMaxSeconds); }

}  // namespace

std::string firmware(std::string_view text) {
  std::string_view s = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (s.empty() || s[0] != '.') return "1.0.0";
      s.remove_prefix(1);
    }
    // Each number as a "%d" scan reads it, with its sign either way.
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc()) return "1.0.0";
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  }
  return std::string(text);
}

Result<void> Device::write(int zone, bool on, std::int64_t seconds) {
  auto ctrl = ctrl_.lock();
  if (!ctrl) return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
  const Snapshot s = ctrl->GetSnapshot();
  if (s.Fault) return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
  if (on && s.Polled && !s.State.IrrigationOn) {
    log(fmt::format("rainbird: zone {} not started: watering is off at the controller", zone));
    return Fail(pellow::hap::Status{pellow::hap::kBusy});
  }
  bool running = false;
  {
    std::lock_guard lk(mu_);
    if (on) {
      pending_[zone] = now() + kPending;
    } else {
      pending_.erase(zone);
    }
    std::erase_if(writes_, [&](const valveWrite& w) { return w.zone == zone; });
    writes_.push_back({zone, on, seconds});
    running = sending_;
    sending_ = true;
  }
  if (!running && !tasks_.Go("rainbird relay", [self = shared_from_this()] { self->relay(); })) {
    std::lock_guard lk(mu_);  // the bridge is stopping: nothing will send it
    sending_ = false;
    writes_.clear();
    return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
  }
  return {};
}

void Device::relay() {
  for (;;) {
    valveWrite w;
    {
      std::lock_guard lk(mu_);
      if (writes_.empty()) {
        sending_ = false;
        return;
      }
      w = writes_.front();
      writes_.pop_front();
    }
    auto ctrl = ctrl_.lock();
    if (!ctrl) continue;  // the bridge has stopped: nothing to send to
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kRelayLimit);
    auto r = w.on ? ctrl->Start(ctx, w.zone, w.seconds) : ctrl->StopZone(ctx, w.zone);
    cancel();
    if (!r) {
      log(fmt::format("rainbird: zone {}: {}", w.zone, r.error().Text()));
      if (w.on) {
        std::lock_guard lk(mu_);
        pending_.erase(w.zone);
      }
    }
    Update();
  }
}

void Device::Update() {
  auto ctrl = ctrl_.lock();
  if (!ctrl) return;
  const Snapshot s = ctrl->GetSnapshot();
  const auto t = now();
  const bool off = s.Polled && !s.State.IrrigationOn;
  std::vector<int> pending;
  {
    std::lock_guard lk(mu_);
    std::erase_if(pending_, [&](const auto& p) { return p.first == s.State.ActiveZone || p.second <= t; });
    for (const auto& [zone, until] : pending_) pending.push_back(zone);
  }
  const int active = s.State.ActiveZone;
  auto left = [&](int zone) -> std::int64_t {
    auto it = s.Remaining.find(zone);
    return it == s.Remaining.end() ? 0 : std::min<std::int64_t>(it->second, kMaxSeconds);
  };
  const int fault = off || s.Fault ? 1 : 0;
  driver::setIfChanged(*active_, s.State.IrrigationOn ? 1 : 0);
  driver::setIfChanged(*mode_, s.State.IrrigationOn ? 1 : 0);
  driver::setIfChanged(*inUse_, active != 0 ? 1 : 0);
  driver::setIfChanged(*remaining_, active != 0 ? left(active) : 0);
  driver::setIfChanged(*fault_, fault);
  for (auto& [zone, v] : valves_) {
    const bool on = zone == active || std::find(s.Queued.begin(), s.Queued.end(), zone) != s.Queued.end() ||
                    std::find(pending.begin(), pending.end(), zone) != pending.end();
    driver::setIfChanged(*v.active, on ? 1 : 0);
    driver::setIfChanged(*v.inUse, zone == active ? 1 : 0);
    driver::setIfChanged(*v.remaining, left(zone));
    driver::setIfChanged(*v.fault, fault);
  }
}

Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<Controller> ctrl, bridge::IDs& ids, const std::string& name,
                                          const std::vector<std::int64_t>& show, LogFunc logf,
                                          platform::TaskGroup& tasks, platform::Clock* clock) {
  const rainbird::Info info = ctrl->CurrentInfo();
  const std::string key = "rainbird:" + info.Serial;
  auto d = std::make_shared<Device>(Device::Key(), ctrl, std::move(logf), tasks, clock);
  const std::string shown = name.empty() ? "Sprinkler" : name;
  auto infoSvc = pellow::hap::NewInfo({.Name = shown,
                                       .Manufacturer = "Rain Bird",
                                       .Model = info.Model.Name(),
                                       .Serial = info.Serial,
                                       .Firmware = firmware(info.Firmware),
                                       .Identify = nullptr});
  bridge::NumberInfo(*infoSvc);

  auto irr = std::make_shared<pellow::hap::Service>();
  irr->Type = "CF";
  irr->Primary = true;
  d->active_ = pellow::hap::Active();
  d->active_->ValidValues = {0, 1};
  d->mode_ = pellow::hap::ProgramMode();
  d->inUse_ = pellow::hap::InUse();
  d->remaining_ = pellow::hap::RemainingDuration();
  longDuration(*d->remaining_);
  d->fault_ = pellow::hap::StatusFault();
  irr->Chars = {pellow::hap::Name(shown), d->active_, d->mode_, d->inUse_, d->remaining_, d->fault_};
  auto block = ids.Block(key, "irrigation");
  if (!block) return Fail(block.error());
  bridge::NumberInBlock(*irr, *block);
  // Home cannot switch the controller's watering: the written value gives
  // way to the controller's own a moment later.
  const std::weak_ptr<Device> weak = d;
  platform::TaskGroup* group = &tasks;
  platform::Clock* clk = &d->clock();
  d->active_->OnWrite = [weak, group, clk](const pellow::hap::Value&) -> Result<void> {
    auto waiting = platform::WithCancel(platform::Context::Background());
    (void)group->Go(
        "rainbird active",
        [weak, clk, ctx = waiting.first] {
          if (clk->Sleep(ctx, std::chrono::milliseconds(100))) {
            if (auto dev = weak.lock()) dev->Update();
          }
        },
        waiting.second);
    return {};
  };

  std::vector<std::shared_ptr<pellow::hap::Service>> services = {infoSvc, irr};
  for (int zone : info.Zones) {
    if (!show.empty() && std::find(show.begin(), show.end(), zone) == show.end()) continue;
    const std::string durKey = fmt::format("{}:zone:{}:duration", key, zone);
    Device::valve v;
    v.svc = std::make_shared<pellow::hap::Service>();
    v.svc->Type = "D0";
    v.active = pellow::hap::Active();
    v.active->ValidValues = {0, 1};
    v.inUse = pellow::hap::InUse();
    v.setDuration = pellow::hap::SetDuration();
    longDuration(*v.setDuration);
    v.setDuration->Update(bounded(ids.Setting(durKey, 300)));
    v.remaining = pellow::hap::RemainingDuration();
    longDuration(*v.remaining);
    v.fault = pellow::hap::StatusFault();
    v.svc->Chars = {pellow::hap::Name(fmt::format("Zone {}", zone)), v.active, v.inUse, pellow::hap::ValveType(1),
                    v.setDuration, v.remaining, pellow::hap::IsConfigured(), pellow::hap::ServiceLabelIndex(zone),
                    v.fault};
    auto vb = ids.Block(key, fmt::format("zone:{}", zone));
    if (!vb) return Fail(vb.error());
    bridge::NumberInBlock(*v.svc, *vb);
    bridge::IDs* idsp = &ids;
    v.setDuration->OnWrite = [idsp, durKey](const pellow::hap::Value& val) -> Result<void> {
      return idsp->SetSetting(durKey, bounded(pellow::hap::toInt(pellow::hap::Input(val)).first));
    };
    auto dur = v.setDuration;
    v.active->OnWrite = [weak, zone, dur](const pellow::hap::Value& val) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
      const auto [n, ok] = pellow::hap::toInt(pellow::hap::Input(dur->Value()));
      return dev->write(zone, pellow::hap::toInt(pellow::hap::Input(val)).first == 1, ok ? n : 0);
    };
    irr->Linked.push_back(v.svc.get());
    services.push_back(v.svc);
    d->valves_[zone] = std::move(v);
  }
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = std::move(services);
  d->Update();
  return d;
}

}  // namespace brivanta::drivers::rainbird
