/*
 * Links a humidifier's HomeKit characteristics to cloud requests in both directions. NewDevice
 * builds the accessory and gives its writable characteristics handlers, most of which turn a value
 * into commands for send; send queues them under mu_ and starts a relay task if none is running.
 * The relay sends the queue and completes the outcome each writer waits on. In the other direction
 * Run calls Poll, which stores the status under mu_ and then has Update copy it to the
 * characteristics. The poke_ channel joins the two: the poll timer sends false, a relay that has
 * emptied the queue leads to true.
 */
#include "internal/drivers/vesync/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::vesync {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<hap::Characteristic>;

namespace {

// A written number; a value of another kind counts as 0.
double writtenNumber(const hap::Value& v) {
  // Infinity and NaN become 0 as well, so the handlers' truncation and integer casts get finite
  // numbers.
  if (std::holds_alternative<bool>(v)) return 0;
  const auto [f, ok] = hap::toFloat(hap::Input(v));
  return ok && std::isfinite(f) ? f : 0;
}

CharPtr enumOf(std::string type, std::int64_t max, std::vector<std::string> perms) {
  CharPtr c = hap::NewChar(std::move(type), "uint8", std::move(perms), std::int64_t{0});
  c->Min = 0;
  c->Max = static_cast<double>(max);
  c->Step = 1;
  return c;
}

}  // namespace

std::string firmwareOf(const std::string& text) {
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return "1.0.0";
      ++at;
    }
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return "1.0.0";
  }
  return text;
}

int mistLevel(double percent, int mistMax) {
  // Adding 0.999 rounds up, but forgives an excess of under a thousandth: 50% of 9 is 4.5, giving
  // 5.499 and level 5, while 50% of 2 is exactly 1, giving 1.999 and level 1.
  const double level = std::trunc(percent * mistMax / 100 + 0.999);
  // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when its
  // bounds are reversed.
  return static_cast<int>(std::clamp(level, 1.0, static_cast<double>(std::max(mistMax, 1))));
}

int targetPercent(double percent, const Model& m) {
  // Halves round up: 45.5 becomes 46.0 and stays 46, 45.4 becomes 45.9 and is cut to 45.
  const double p = std::trunc(percent + 0.5);
  return static_cast<int>(std::clamp(p, static_cast<double>(m.MinRH), static_cast<double>(m.MaxRH)));
}

// This may come after giveUp has already let the writer go. The queued write shares ownership of
// the outcome, so the object is still there to be filled in.
void HomeDevice::outcome::finish(std::optional<platform::Error> e) {
  {
    std::lock_guard lk(mu);
    done = true;
    err = std::move(e);
  }
  cv.notify_all();
}

void HomeDevice::outcome::giveUp() {
  {
    std::lock_guard lk(mu);
    late = true;
  }
  cv.notify_all();
}

Result<void> HomeDevice::outcome::wait() {
  std::unique_lock lk(mu);
  cv.wait(lk, [this] { return done || late; });
  // An answer that is in by the time the writer wakes counts even if giveUp ran too. With no
  // answer the result is success, meaning queued.
  if (done && err) return Fail(*err);
  return {};
}

// An empty log function is replaced by one that does nothing, so the calls further down need no
// check.
HomeDevice::HomeDevice(Key, Humidifier h, platform::LogFunc logf, platform::Clock& clock, platform::TaskGroup& tasks)
    : h_(std::move(h)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock),
      tasks_(tasks) {}

Result<void> HomeDevice::send(int kind, std::vector<Command> cmds) {
  auto mine = std::make_shared<outcome>();
  bool start = false;
  platform::Clock::Duration within{};
  {
    std::lock_guard lk(mu_);
    // Three failed polls in a row, or a single rate-limited one, make the device count as missing;
    // its writes are then refused before they are queued.
    if (missed_ > 2) return Fail(hap::Status{hap::kUnableToCommunicate});
    write w{.kind = kind, .cmds = std::move(cmds), .waiters = {mine}};
    // The newest change of a kind replaces an older one not yet sent; its
    // writers learn the newer one's fate.
    for (auto it = want_.begin(); it != want_.end();) {
      if (it->kind == kind) {
        // The replacement goes to the back of the queue. With power on and target 50 waiting, a
        // power off leaves target 50, then power off, and both power writers wait for the off
        // command. A write the relay has already taken out is no longer here to be replaced.
        w.waiters.insert(w.waiters.end(), it->waiters.begin(), it->waiters.end());
        it = want_.erase(it);
      } else {
        ++it;
      }
    }
    want_.push_back(std::move(w));
    const platform::Clock::Time now = clock_.Now();
    if (!sending_) {
      // Set under the lock, so a second writer can't start a second relay. The deadline is set
      // only at this point: if the first write comes at 0 s, one that joins at 3 s has 2 s left.
      sending_ = start = true;
      answerBy_ = now + kAnswerWithin;
    }
    within = answerBy_ - now;
  }
  // Called with mu_ released, as the relay locks it. Other writers may queue in between, so on
  // failure every waiter in the queue is completed, not just this one.
  if (start && !tasks_.Go("vesync relay", [self = shared_from_this()] { self->relay(); })) {
    // The bridge is stopping: nothing will send the write.
    std::lock_guard lk(mu_);
    sending_ = false;
    for (write& q : want_) {
      for (const auto& o : q.waiters) o->finish(platform::Error("vesync: the bridge is stopping"));
    }
    want_.clear();
  }
  // Behind a write the cloud still sits on past its time: queued is all
  // there is to say.
  if (within <= platform::Clock::Duration::zero()) return {};
  // The timer shares ownership of the outcome and touches nothing of the device.
  const platform::Clock::Timer bound = clock_.AfterFunc(within, [mine] { mine->giveUp(); });
  return mine->wait();
}

void HomeDevice::relay() {
  for (;;) {
    write w;
    {
      std::lock_guard lk(mu_);
      if (want_.empty()) {
        // Clearing the flag under the same lock as the empty check leaves no gap: a new write is
        // either seen by this relay or starts another.
        sending_ = false;
        // A weak pointer, so that a pending timer doesn't keep a dropped device alive.
        const std::weak_ptr<HomeDevice> weak = weak_from_this();
        waker_ = clock_.AfterFunc(kPollAfterWrites, [weak] {
          if (auto d = weak.lock()) d->wake();
        });
        return;
      }
      // Taken out before sending, so a newer write of the same kind queues behind it and can't
      // alter commands in flight.
      w = std::move(want_.front());
      want_.pop_front();
    }
    // One time limit covers all commands of the write together.
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kWriteLimit);
    std::optional<platform::Error> failed;
    for (const Command& c : w.cmds) {
      if (auto r = h_.Send(ctx, c); !r) {
        logf_(fmt::format("vesync {}: {}: {}", h_.Device.CID, c.Method, r.error().Text()));
        failed = r.error();
        // The remaining commands depend on the failed one: when manual mode is refused, the mist
        // level isn't sent.
        break;
      }
    }
    cancel();
    for (const auto& o : w.waiters) o->finish(failed);
  }
}

// The channel holds one poke. If one is already waiting, a second adds nothing, so a failed send
// is ignored.
void HomeDevice::wake() { (void)poke_.TrySend(true); }

platform::Clock::Duration HomeDevice::next() {
  std::lock_guard lk(mu_);
  return limited_ ? platform::Clock::Duration(kPollLimited) : platform::Clock::Duration(kPollEvery);
}

void HomeDevice::Poll(const platform::Context& ctx) {
  auto got = h_.Status(ctx);
  {
    std::lock_guard lk(mu_);
    if (!got) {
      ++missed_;
      if (RateLimited(got.error())) {
        // Jumps straight to the count that raises the fault and refuses writes, without lowering a
        // higher one.
        missed_ = std::max(missed_, 3);
        if (!limited_) {
          logf_(fmt::format("vesync {}: VeSync's daily request limit for the account is used up; asking again every {} until it answers",
                            h_.Device.CID, "15m0s"));
        }
        // Only a successful poll clears this, so another kind of failure in between neither
        // shortens the wait nor logs the limit again.
        limited_ = true;
      } else if (missed_ == 3) {
        logf_(fmt::format("vesync {}: {}", h_.Device.CID, got.error().Text()));
      }
    } else {
      s_ = *got;
      polled_ = true;
      missed_ = 0;
      limited_ = false;
    }
  }
  // Update takes mu_ itself, so it has to run after the block above has released it.
  Update();
  if (Report && !ctx.Done()) Report(got ? std::nullopt : std::optional<platform::Error>(got.error()));
}

void HomeDevice::Run(const platform::Context& ctx) {
  Poll(ctx);
  while (!ctx.Done()) {
    // Armed anew each round, so the delay follows what the last poll found.
    auto tick = clock_.AfterFunc(next(), [this] { (void)poke_.TrySend(false); });
    for (;;) {
      auto got = poke_.Recv(ctx);
      if (!got) return;  // the timer stops with tick
      if (*got) {
        std::lock_guard lk(mu_);
        // Goes back to waiting on the same timer, so writes made during the limit don't restart
        // the 15 minutes.
        if (limited_) continue;  // a relay's wake waits for the long timer
      }
      break;
    }
    // A wake can end the wait early; the old timer must not cause a further poll later.
    tick.Stop();
    Poll(ctx);
  }
}

void HomeDevice::Update() {
  Status s;
  bool polled = false;
  int missed = 0;
  {
    std::lock_guard lk(mu_);
    s = s_;
    polled = polled_;
    missed = missed_;
  }
  // Until a first status arrives the characteristics keep their starting values, the fault
  // included.
  if (!polled) return;
  const Model& m = h_.Model;
  driver::setIfChanged(*active_, std::int64_t{s.On ? 1 : 0});
  // 0 is inactive, 1 idle, 2 humidifying. A unit that is on but out of water is idle even if it
  // reports a mist level.
  driver::setIfChanged(*current_, std::int64_t{!s.On ? 0 : s.Mist > 0 && !s.WaterLacks ? 2 : 1});
  driver::setIfChanged(*humidity_, static_cast<double>(s.Humidity));
  driver::setIfChanged(*sensorHumidity_, static_cast<double>(s.Humidity));
  if (s.Target > 0) {
    driver::setIfChanged(*threshold_, static_cast<double>(std::clamp<std::int64_t>(s.Target, m.MinRH, m.MaxRH)));
  }
  double speed = 0;
  // Level 5 of 9 shows as about 55.6%. The cap keeps a level above the model's highest at 100%,
  // and the MistMax test avoids dividing by zero.
  if (s.On && m.MistMax > 0) speed = static_cast<double>(std::min<std::int64_t>(s.Mist, m.MistMax)) * 100 / m.MistMax;
  driver::setIfChanged(*speed_, speed);
  driver::setIfChanged(*water_, s.WaterLacks || s.TankLifted ? 0.0 : 100.0);
  driver::setIfChanged(*fault_, std::int64_t{missed > 2 ? 1 : 0});
}

Result<std::shared_ptr<HomeDevice>> NewDevice(const Humidifier& h, bridge::IDs& ids, platform::LogFunc logf,
                                              platform::Clock& clock, platform::TaskGroup& tasks) {
  const std::string key = "vesync:" + h.Device.CID;
  // All numbers are obtained before anything is built, so a numbering error returns without a
  // half-made device.
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto hb = ids.Block(key, "humidifier");
  if (!hb) return Fail(hb.error());
  auto sb = ids.Block(key, "humidity");
  if (!sb) return Fail(sb.error());
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), h, std::move(logf), clock, tasks);
  const Model& m = h.Model;
  const std::string name = h.Device.Name.empty() ? std::string("Humidifier") : h.Device.Name;
  auto info = hap::NewInfo({.Name = name, .Manufacturer = "Levoit", .Model = h.Device.Type, .Serial = h.Device.CID,
                            .Firmware = firmwareOf(h.Device.Firmware), .Identify = nullptr});
  bridge::NumberInfo(*info);

  d->active_ = enumOf("B0", 1, {"pr", "pw", "ev"});
  d->active_->ValidValues = {0, 1};
  d->current_ = enumOf("B3", 3, {"pr", "ev"});
  d->target_ = hap::TargetHumidifierState({1});
  d->target_->SetValue(std::int64_t{1});
  d->humidity_ = hap::CurrentHumidity();
  d->threshold_ = hap::HumidifierThreshold();
  d->threshold_->Min = m.MinRH;
  d->threshold_->Max = m.MaxRH;
  // Starts at the lowest target, inside the range just set, and stays there until a poll reports a
  // target above 0.
  d->threshold_->SetValue(static_cast<double>(m.MinRH));
  d->speed_ = hap::RotationSpeed();
  d->water_ = hap::WaterLevel();
  auto hum = std::make_shared<hap::Service>();
  hum->Type = "BD";
  hum->Primary = true;
  hum->Chars = {hap::Name(name), d->active_, d->current_, d->target_, d->humidity_, d->threshold_, d->speed_, d->water_};
  bridge::NumberInBlock(*hum, *hb);

  d->sensorHumidity_ = hap::CurrentHumidity();
  d->fault_ = enumOf("77", 1, {"pr", "ev"});
  auto rh = std::make_shared<hap::Service>();
  rh->Type = "82";
  rh->Chars = {hap::Name(name + " Humidity"), d->sensorHumidity_, d->fault_};
  bridge::NumberInBlock(*rh, *sb);

  // The device owns its characteristics and they own these handlers; a strong pointer here would
  // form a cycle and keep the device from being freed.
  const std::weak_ptr<HomeDevice> weak = d;
  auto with = [weak](auto f) {
    return [weak, f](const hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail(hap::Status{hap::kUnableToCommunicate});
      return f(*dev, writtenNumber(v));
    };
  };
  d->active_->OnWrite = with([](HomeDevice& dev, double v) {
    return dev.send(0, {PowerCommand(dev.h_.Model, std::trunc(v) == 1)});
  });
  // Always humidifying: nothing to send.
  d->target_->OnWrite = [](const hap::Value&) -> Result<void> { return {}; };
  d->threshold_->OnWrite = with([](HomeDevice& dev, double v) {
    return dev.send(1, {TargetCommand(dev.h_.Model, targetPercent(v, dev.h_.Model))});
  });
  d->speed_->OnWrite = with([](HomeDevice& dev, double v) {
    const Model& mm = dev.h_.Model;
    // Speed 0 is queued as a power write, kind 0, so it and a waiting on or off replace each other
    // and the later one wins.
    if (v <= 0) return dev.send(0, {PowerCommand(mm, false)});
    std::vector<Command> cmds;
    // Mode and level travel as one write, so no other write can come between them. A model without
    // a "manual" mode gets the level alone.
    if (auto manual = mm.Modes.find("manual"); manual != mm.Modes.end()) cmds.push_back(ModeCommand(mm, manual->second));
    cmds.push_back(MistCommand(mm, mistLevel(v, mm.MistMax)));
    return dev.send(2, std::move(cmds));
  });
  d->Accessory = std::make_shared<hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), std::move(hum), std::move(rh)};
  return d;
}

}  // namespace brivanta::drivers::vesync
