#include "internal/drivers/sonos/hap.h"

#include <cstdio>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::sonos {

using platform::Fail;
using platform::Result;

namespace {

constexpr auto kRequestLimit = std::chrono::seconds(5);

Result<void> unreachable() { return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate}); }

}  // namespace

std::string firmware(std::string_view text) {
  int a = 0, b = 0, c = 0;
  const std::string t(text);
  if (std::sscanf(t.c_str(), "%d.%d.%d", &a, &b, &c) == 3) return fmt::format("{}.{}.{}", a, b, c);
  return "1.0.0";
}

Household::Household(std::string seed, const platform::http::Client* http, platform::LogFunc logf, platform::Clock& clock)
    : seed_(std::move(seed)),
      http_(http),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock) {}

Client Household::client(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = hosts_.find(id);
  return Client{.Host = it == hosts_.end() ? "" : it->second, .HTTP = http_, .Timeout = {}};
}

std::string Household::coordinator(const std::string& id) {
  std::lock_guard lk(mu_);
  auto c = coord_.find(id);
  if (c == coord_.end()) return id;
  auto h = hosts_.find(c->second);
  if (h == hosts_.end() || h->second.empty()) return id;
  return c->second;
}

std::pair<platform::Context, platform::CancelFunc> Household::write() {
  platform::Context parent = platform::Context::Background();
  {
    std::lock_guard lk(mu_);
    parent = running_;
  }
  return platform::WithTimeout(parent, kRequestLimit);
}

Result<void> Household::topology(const platform::Context& ctx) {
  std::vector<std::string> candidates = {seed_};
  {
    std::lock_guard lk(mu_);
    for (const auto& d : Devices) {
      auto h = hosts_.find(d->P.ID);
      if (h != hosts_.end() && !h->second.empty() && h->second != seed_) candidates.push_back(h->second);
    }
  }
  std::optional<platform::Error> last;
  for (const std::string& host : candidates) {
    auto [cctx, cancel] = platform::WithTimeout(ctx, kRequestLimit);
    auto groups = Client{.Host = host, .HTTP = http_, .Timeout = {}}.Groups(cctx);
    cancel();
    if (!groups) {
      last = groups.error();
      continue;
    }
    std::lock_guard lk(mu_);
    for (const Group& g : *groups) {
      for (const Member& m : g.Members) {
        if (!m.Host.empty()) hosts_[m.ID] = m.Host;
        coord_[m.ID] = g.Coordinator;
      }
    }
    return {};
  }
  return Fail(platform::Wrapf(*last, "sonos topology: {}", last->Text()));
}

Result<void> Household::read(const platform::Context& ctx, HomeDevice& d) {
  auto [rctx, cancel] = platform::WithTimeout(ctx, kRequestLimit);
  auto playing = client(coordinator(d.P.ID)).Playing(rctx);
  if (!playing) return Fail(playing.error());
  const Client own = client(d.P.ID);
  auto volume = own.Volume(rctx);
  if (!volume) return Fail(volume.error());
  auto muted = own.Muted(rctx);
  cancel();
  if (!muted) return Fail(muted.error());
  driver::setIfChanged(*d.play_->Char("25"), *playing);
  driver::setIfChanged(*d.volume_->Char("25"), !*muted);
  driver::setIfChanged(*d.volume_->Char("8"), *volume);
  return {};
}

std::optional<platform::Error> Household::poll(const platform::Context& ctx, HomeDevice& d) {
  auto r = read(ctx, d);
  int missed = 0;
  {
    std::lock_guard lk(d.mu_);
    d.missed_ = r ? 0 : d.missed_ + 1;
    missed = d.missed_;
  }
  if (r || missed >= 3) {
    driver::setIfChanged(*d.play_->Char("77"), std::int64_t{missed >= 3 ? 1 : 0});
    d.Accessory->SetReachable(missed < 3);
  }
  if (r) return std::nullopt;
  const std::string room = d.P.Room;
  return platform::Wrapf(r.error(), "sonos {}: {}", room, r.error().Text());
}

void Household::Poll(const platform::Context& ctx) {
  std::optional<platform::Error> first;
  if (auto t = topology(ctx); !t) first = t.error();
  for (const auto& d : Devices) {
    auto e = poll(ctx, *d);
    if (e && !first) first = e;
  }
  if (Report) Report(first);
}

void Household::Run(const platform::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    running_ = ctx;
  }
  auto next = clock_.Now();
  while (!ctx.Done()) {
    Poll(ctx);
    // As a ticker: a poll that overran its period is followed by one at
    // once, not by a burst making up every tick it missed (a household
    // whose players stayed silent for an hour would else be polled back to
    // back for minutes once they answer).
    next += kPollEvery;
    const auto now = clock_.Now();
    while (next + kPollEvery <= now) next += kPollEvery;
    if (!clock_.SleepUntil(ctx, next)) return;
  }
}

Result<std::shared_ptr<Household>> NewHousehold(std::string seed, const std::vector<Player>& players,
                                                const platform::http::Client* http, bridge::IDs& ids,
                                                platform::LogFunc logf, platform::Clock* clock) {
  auto h = std::make_shared<Household>(std::move(seed), http, std::move(logf),
                                       clock != nullptr ? *clock : platform::SystemClock());
  const std::weak_ptr<Household> weak = h;
  for (const Player& p : players) {
    {
      std::lock_guard lk(h->mu_);
      h->hosts_[p.ID] = p.Host;
      h->coord_[p.ID] = p.ID;
    }
    const std::string key = "sonos:" + p.ID;
    const std::string name = p.Room.empty() ? "Sonos" : p.Room;
    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    auto info = pellow::hap::NewInfo({.Name = name, .Manufacturer = "Sonos", .Model = p.Model.empty() ? "Sonos" : p.Model,
                                      .Serial = p.ID, .Firmware = firmware(p.Firmware), .Identify = nullptr});
    bridge::NumberInfo(*info);
    auto play = ids.Block(key, "play");
    if (!play) return Fail(play.error());
    auto vol = ids.Block(key, "volume");
    if (!vol) return Fail(vol.error());
    auto d = std::make_shared<HomeDevice>();
    d->P = p;
    d->play_ = std::make_shared<pellow::hap::Service>();
    d->play_->Type = "49";
    d->play_->Primary = true;
    d->play_->Chars = {pellow::hap::Name(name), pellow::hap::On(), pellow::hap::StatusFault()};
    bridge::NumberInBlock(*d->play_, *play);
    d->volume_ = std::make_shared<pellow::hap::Service>();
    d->volume_->Type = "43";
    d->volume_->Chars = {pellow::hap::Name(name + " Volume"), pellow::hap::On(), pellow::hap::Brightness()};
    bridge::NumberInBlock(*d->volume_, *vol);
    d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
    d->Accessory->Services = {std::move(info), d->play_, d->volume_};

    const std::string id = p.ID, room = p.Room;
    auto logf2 = h->logf_;
    d->play_->Char("25")->OnWrite = [weak, id, room](const pellow::hap::Value& v) -> Result<void> {
      auto hh = weak.lock();
      if (!hh) return unreachable();
      const bool* on = std::get_if<bool>(&v);
      const bool play = on != nullptr && *on;
      auto [ctx, cancel] = hh->write();
      const Client c = hh->client(hh->coordinator(id));
      auto r = play ? c.Play(ctx) : c.Pause(ctx);
      cancel();
      if (r) return {};
      hh->logf_(fmt::format("sonos {}: play {}: {}", room, play, r.error().Text()));
      return unreachable();
    };
    d->volume_->Char("25")->OnWrite = [weak, id, room](const pellow::hap::Value& v) -> Result<void> {
      auto hh = weak.lock();
      if (!hh) return unreachable();
      const bool* on = std::get_if<bool>(&v);
      const bool mute = !(on != nullptr && *on);
      auto [ctx, cancel] = hh->write();
      auto r = hh->client(id).SetMute(ctx, mute);
      cancel();
      if (r) return {};
      hh->logf_(fmt::format("sonos {}: mute {}: {}", room, mute, r.error().Text()));
      return unreachable();
    };
    d->volume_->Char("8")->OnWrite = [weak, id, room](const pellow::hap::Value& v) -> Result<void> {
      auto hh = weak.lock();
      if (!hh) return unreachable();
      const auto level = static_cast<std::int64_t>(pellow::hap::toFloat(pellow::hap::Input(v)).first);
      auto [ctx, cancel] = hh->write();
      auto r = hh->client(id).SetVolume(ctx, level);
      cancel();
      if (r) return {};
      hh->logf_(fmt::format("sonos {}: volume {}: {}", room, level, r.error().Text()));
      return unreachable();
    };
    h->Devices.push_back(std::move(d));
  }
  return h;
}

}  // namespace brivanta::drivers::sonos
