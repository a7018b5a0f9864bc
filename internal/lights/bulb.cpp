#include "internal/lights/bulb.h"

#include <cmath>
#include <utility>
#include <variant>

#include "platform/task_group.h"

namespace brivanta::lights {

namespace hap = pellow::hap;
namespace adaptive = pellow::adaptive;
using namespace std::chrono;
using platform::Context;

namespace {

constexpr auto kQuiet = seconds(3);
constexpr auto kGather = milliseconds(30);
constexpr auto kRetryAfter = seconds(1);
constexpr auto kCallLimit = seconds(15);
constexpr auto kDefaultPoll = seconds(10);

adaptive::Instant after(adaptive::Instant t, steady_clock::duration d) {
  t.Wall += duration_cast<system_clock::duration>(d);
  if (t.Mono) *t.Mono += d;
  return t;
}

bool boolOf(const hap::Value& v) {
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}

std::int64_t intOf(const hap::Value& v) {
  const auto* i = std::get_if<std::int64_t>(&v);
  return i != nullptr ? *i : 0;
}

double doubleOf(const hap::Value& v) {
  const double* d = std::get_if<double>(&v);
  return d != nullptr ? *d : 0;
}

}  // namespace

Bulb::Bulb(std::string key, std::string name, Backend& backend, Store* store, Caps caps, platform::LogFunc logf,
           platform::Clock& clock)
    : Accessory(std::make_shared<hap::Accessory>()),
      key_(std::move(key)),
      name_(std::move(name)),
      backend_(backend),
      store_(store),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      caps_(caps),
      clock_(clock) {}

adaptive::Instant Bulb::now() const { return adaptive::Now(clock_); }

std::unique_ptr<Bulb> Bulb::New(std::string key, std::string name, std::string model, Backend& backend, Store* store,
                                Caps caps, IDs& ids, platform::LogFunc logf, platform::Clock& clock) {
  std::unique_ptr<Bulb> b(new Bulb(std::move(key), std::move(name), backend, store, caps, std::move(logf), clock));
  b->build(std::move(model), ids);
  return b;
}

void Bulb::build(std::string model, IDs& ids) {
  auto info = hap::NewInfo(hap::Info{.Name = name_,
                                     .Manufacturer = "Brivanta",
                                     .Model = std::move(model),
                                     .Serial = key_,
                                     .Firmware = "1.0",
                                     .Identify = nullptr});
  info->IID = 1;
  std::uint64_t iid = 2;
  for (const auto& c : info->Chars) c->IID = iid++;

  // The instance IDs come from the bridge's block for this light, so they
  // never move: controllers keep them in scenes and automations.
  const std::uint64_t h = 16 * ids.Block(key_, kBulbBlock);
  auto svc = std::make_shared<hap::Service>();
  svc->Type = "43";
  svc->Primary = true;
  svc->IID = h;
  auto add = [&](hap::CharPtr c, std::uint64_t offset) {
    c->IID = h + offset;
    svc->Chars.push_back(c);
    return c;
  };
  add(hap::Name(name_), 1);
  on_ = add(hap::On(), 2);
  if (caps_.Dim) bri_ = add(hap::Brightness(), 3);
  if (caps_.CT) ct_ = add(hap::ColorTemperature(caps_.MinMired, caps_.MaxMired), 4);
  if (caps_.Color) {
    hue_ = add(hap::Hue(), 5);
    sat_ = add(hap::Saturation(), 6);
  }
  if (caps_.Dim && caps_.CT) {
    al_ = adaptive::Controller::New(bri_, ct_, &clock_);
    add(al_->Supported, 7);
    add(al_->Control, 8);
    add(al_->Count, 9);
    al_->Logf = [this](std::string_view line) { logf_(fmt::format("{}: {}", name_, line)); };
    al_->Apply = [this](std::int64_t mired) { follow(mired); };
    al_->Saved = [this](std::optional<std::string> record) {
      if (store_ == nullptr) return;
      if (auto r = store_->SetAdaptive(key_, record.value_or("")); !r) {
        logf_(fmt::format("{}: keeping adaptive lighting: {}", name_, r.error()));
      }
    };
  }
  hook();
  if (al_ && store_ != nullptr) {
    if (const std::string kept = store_->Adaptive(key_); !kept.empty()) {
      if (auto r = al_->Restore(kept); !r) {
        (void)store_->SetAdaptive(key_, "");
      } else {
        logf_(fmt::format("{}: adaptive lighting carried on from before the restart", name_));
      }
    }
  }
  Accessory->AID = ids.AID(key_);
  Accessory->Services = {info, svc};
}

void Bulb::hook() {
  on_->OnWrite = [this](const hap::Value& v) -> platform::Result<void> {
    const bool on = boolOf(v);
    change([on](Change& p) { p.On = on; });
    if (on && al_ && al_->Active()) al_->Changed();
    return {};
  };
  if (bri_) {
    bri_->OnWrite = [this](const hap::Value& v) -> platform::Result<void> {
      const std::int64_t b = std::max<std::int64_t>(intOf(v), 1);  // 0 would switch many lights off
      change([b](Change& p) { p.Brightness = static_cast<double>(b); });
      if (al_) al_->Changed();
      return {};
    };
  }
  if (ct_) {
    ct_->OnWrite = [this](const hap::Value& v) -> platform::Result<void> {
      const std::int64_t m = intOf(v);
      manual();
      change([m](Change& p) {
        p.Mired = static_cast<int>(m);
        p.Hue.reset();
        p.Sat.reset();
      });
      return {};
    };
  }
  if (hue_) {
    hue_->OnWrite = [this](const hap::Value& v) -> platform::Result<void> {
      setColor(doubleOf(v), true);
      return {};
    };
    sat_->OnWrite = [this](const hap::Value& v) -> platform::Result<void> {
      setColor(doubleOf(v), false);
      return {};
    };
  }
}

// A user's own colour or colour temperature ends adaptive lighting.
void Bulb::manual() {
  if (al_) al_->Disable();
}

void Bulb::setColor(double v, bool isHue) {
  manual();
  change([&](Change& p) {
    // Apply always gets hue and saturation together.
    double h = p.Hue.value_or(doubleOf(hue_->Value()));
    double s = p.Sat.value_or(doubleOf(sat_->Value()));
    (isHue ? h : s) = v;
    p.Hue = h;
    p.Sat = s;
    p.Mired.reset();
  });
}

void Bulb::change(const std::function<void(Change&)>& mutate) {
  {
    std::lock_guard lk(mu_);
    mutate(pending_);
    quiet_ = after(now(), kQuiet);
  }
  (void)kick_->TrySend(true);
}

void Bulb::follow(std::int64_t mired) {
  if (!boolOf(on_->Value())) return;  // a light that is off keeps its colour
  change([mired](Change& p) {
    if (!p.Hue) p.Mired = static_cast<int>(mired);
  });
}

void Bulb::report(const std::optional<platform::Error>& err) const {
  if (Report) Report(err);
}

void Bulb::push(const Context& ctx) {
  Change c;
  bool wasRetry = false;
  {
    std::lock_guard lk(mu_);
    c = std::exchange(pending_, Change{});
    wasRetry = std::exchange(retrying_, false);
  }
  if (empty(c)) return;
  auto [actx, cancel] = platform::WithTimeout(ctx, kCallLimit);
  auto r = backend_.Apply(actx, c);
  cancel();
  if (!r) {
    logf_(fmt::format("{}: {}", name_, r.error()));
    if (!wasRetry && !ctx.Done()) {
      {
        std::lock_guard lk(mu_);
        pending_ = under(c, pending_);
        retrying_ = true;
        quiet_ = after(now(), kRetryAfter + kQuiet);
        retry_ = clock_.AfterFunc(kRetryAfter, [kick = kick_] { (void)kick->TrySend(true); });
      }
    }
    report(r.error());
    return;
  }
  report(std::nullopt);
}

void Bulb::read(const Context& ctx) {
  auto [rctx, cancel] = platform::WithTimeout(ctx, kCallLimit);
  auto st = backend_.State(rctx);
  cancel();
  report(st ? std::nullopt : std::optional<platform::Error>(st.error()));
  if (!st) return;
  const bool active = al_ && al_->Active();
  // Mirrored under the lock that a write takes to record itself, so a write
  // either lands after the mirror (and its value wins) or is seen here.
  std::lock_guard lk(mu_);
  // HomeKit keeps what the user just set.
  if (adaptive::Since(now(), quiet_).count() < 0 || !empty(pending_)) return;
  on_->SetValue(st->On);
  if (bri_) bri_->SetValue(std::max<std::int64_t>(std::llround(st->Brightness), 1));
  if (ct_ && st->Mired > 0 && !active) {
    std::int64_t m = st->Mired;
    if (ct_->Min) m = std::max(m, static_cast<std::int64_t>(*ct_->Min));
    if (ct_->Max) m = std::min(m, static_cast<std::int64_t>(*ct_->Max));
    ct_->SetValue(m);
  }
  if (hue_ && st->HasColor && !active) {
    hue_->SetValue(static_cast<double>(std::llround(st->Hue)));
    sat_->SetValue(static_cast<double>(std::llround(st->Sat)));
  }
}

void Bulb::Run(const Context& ctx) {
  // Adaptive lighting runs until ctx ends; leaving waits for it.
  platform::TaskGroup adaptiveTask;
  if (al_ && !adaptiveTask.Go(name_ + " adaptive lighting", [this, ctx] { al_->Run(ctx); })) {
    logf_(fmt::format("{}: adaptive lighting: no task could be started for it; the lamp keeps its colour until the "
                      "next start",
                      name_));
  }
  const auto poll = Poll.count() > 0 ? duration_cast<steady_clock::duration>(Poll) : steady_clock::duration(kDefaultPoll);
  // Polls keep to the system clock's rhythm, not to the bulb's clock: they
  // pace calls to a real device, while the bulb's clock drives the quiet
  // window, the retry and adaptive lighting.
  platform::Clock& ticker = platform::SystemClock();
  read(ctx);
  auto nextPoll = ticker.Now() + poll;
  while (!ctx.Done()) {
    auto [wctx, cancel] = platform::WithDeadline(ctx, nextPoll);
    auto kicked = kick_->Recv(wctx);
    cancel();
    if (ctx.Done()) break;
    if (kicked) {
      // Writes of one HomeKit request arrive one by one: gather them.
      if (!platform::Sleep(ctx, kGather)) break;
      push(ctx);
      continue;
    }
    read(ctx);
    // Like a ticker: the next poll keeps to the rhythm, dropping missed ones.
    const auto now = ticker.Now();
    while (nextPoll <= now) nextPoll += poll;
  }
}

}  // namespace brivanta::lights
