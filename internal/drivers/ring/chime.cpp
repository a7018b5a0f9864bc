// Ring chimes in Home: a Snooze switch that silences the chime for a day,
// and Play Ding and Play Motion, momentary switches that sound its tones.
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/hap_account.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::ring {

namespace hap = pellow::hap;
using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

namespace {

constexpr int kSnoozeMinutes = 1440;  // one day
constexpr auto kPlayShown = 1s;

}  // namespace

Result<void> Client::PlaySound(const platform::Context& ctx, std::int64_t chimeID, const std::string& kind) {
  const platform::json::Json body = {{"kind", kind}};
  return Do(ctx, "POST", fmt::format("{}chimes/{}/play_sound", Cloud.ClientsAPI(), chimeID), &body);
}

Result<void> Client::Snooze(const platform::Context& ctx, std::int64_t chimeID, int minutes) {
  const std::string url = fmt::format("{}chimes/{}/do_not_disturb", Cloud.ClientsAPI(), chimeID);
  if (minutes <= 0) return Do(ctx, "POST", url);
  const platform::json::Json body = {{"time", minutes}};
  return Do(ctx, "POST", url, &body);
}

Result<std::shared_ptr<hap::Accessory>> Account::buildChime(IDs& ids, ServicePtr info, const Item& it) {
  const std::string key = it.Key();
  const std::int64_t id = decimalID(it.ID).value_or(0);
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto sw = [&](const std::string& name, std::string_view block, bool primary) -> Result<ServicePtr> {
    auto s = newService("49", primary, {hap::Name(name), hap::On()});
    auto b = ids.Block(key, block);
    if (!b) return Fail(b.error());
    bridge::NumberInBlock(*s, *b);
    return s;
  };
  auto snooze = sw(it.Name + " Snooze", "snooze", true);
  if (!snooze) return Fail(snooze.error());
  auto ding = sw(it.Name + " Play Ding", "play-ding", false);
  if (!ding) return Fail(ding.error());
  auto motion = sw(it.Name + " Play Motion", "play-motion", false);
  if (!motion) return Fail(motion.error());

  // Every switch waits for a current device list before it calls Ring.
  (*snooze)->Char("25")->OnWrite = handler([it, id](Account& a, const hap::Value& v) -> Result<void> {
    if (!a.online()) return Fail(hap::Status{hap::kUnableToCommunicate});
    return a.chimeSnooze(it, id, writtenOn(v));
  });
  for (auto [s, kind] : {std::pair{*ding, "ding"}, std::pair{*motion, "motion"}}) {
    auto on = s->Char("25");
    on->OnWrite = handler([it, id, kind = std::string(kind), c = std::weak_ptr<hap::Characteristic>(on)](
                              Account& a, const hap::Value& v) -> Result<void> {
      if (!a.online()) return Fail(hap::Status{hap::kUnableToCommunicate});
      if (!writtenOn(v)) return {};
      return a.chimePlay(it, id, kind, c.lock());
    });
  }
  chimes[key] = chimeSvc{.snooze = *snooze, .ding = *ding, .motion = *motion};
  auto acc = std::make_shared<hap::Accessory>(*aid);
  acc->Services = {std::move(info), *snooze, *ding, *motion};
  return acc;
}

// Takes one of the account's chime call slots, or says none is free: a
// controller (or a script) writing again and again must not start a thread
// per write.
bool Account::takeChimeSlot() {
  std::lock_guard lk(chimeMu_);
  if (chimeCalls_ >= kChimeCallsAtOnce) return false;
  ++chimeCalls_;
  return true;
}

void Account::freeChimeSlot() {
  std::lock_guard lk(chimeMu_);
  --chimeCalls_;
}

Result<void> Account::chimeSnooze(const Item& it, std::int64_t id, bool on) {
  if (!takeChimeSlot()) return Fail(hap::Status{hap::kUnableToCommunicate});
  const std::string wish = "chime:" + it.ID;
  {
    std::lock_guard lk(mu);
    camWant[wish] = want{.on = on, .until = clock_.Now() + kHoldFor};
  }
  auto self = shared_from_this();
  const bool started = background("ring chime", [self, it, id, on, wish](const platform::Context& ctx) {
    auto r = self->C->Snooze(ctx, id, on ? kSnoozeMinutes : 0);
    if (!r) {
      {
        std::lock_guard lk(self->mu);
        self->camWant.erase(wish);
      }
      self->Update();
      self->logLine(fmt::format("ring chime {}: snooze: {}", it.Name, r.error()));
    }
    self->freeChimeSlot();
  });
  if (started) return {};
  freeChimeSlot();
  std::lock_guard lk(mu);
  camWant.erase(wish);
  return Fail(hap::Status{hap::kUnableToCommunicate});
}

Result<void> Account::chimePlay(const Item& it, std::int64_t id, const std::string& kind,
                                const std::shared_ptr<hap::Characteristic>& on) {
  if (!takeChimeSlot()) return Fail(hap::Status{hap::kUnableToCommunicate});
  auto self = shared_from_this();
  const bool started = background("ring chime", [self, it, id, kind](const platform::Context& ctx) {
    if (auto r = self->C->PlaySound(ctx, id, kind); !r) {
      self->logLine(fmt::format("ring chime {}: play {}: {}", it.Name, kind, r.error()));
    }
    self->freeChimeSlot();
  });
  if (!started) {
    freeChimeSlot();
    return Fail(hap::Status{hap::kUnableToCommunicate});
  }
  after(kPlayShown, [c = std::weak_ptr<hap::Characteristic>(on)](Account&) {
    if (auto ch = c.lock()) ch->SetValue(false);
  });
  return {};
}

void Account::updateChime(const Item& it) {
  auto c = chimes.find(it.Key());
  std::optional<bool> state;
  {
    std::lock_guard lk(mu);
    auto rec = chimeData.find(it.ID);
    if (rec == chimeData.end()) return;
    state = rec->second.Snoozed();
    if (auto w = camWant.find("chime:" + it.ID); w != camWant.end()) {
      if (w->second.on == *state) {
        camWant.erase(w);
      } else {
        state = w->second.on;
      }
    }
  }
  if (c == chimes.end() || !c->second.snooze) return;
  c->second.snooze->Char("25")->SetValue(*state);
}

}  // namespace brivanta::drivers::ring
