/*
 * Builds a hub's accessory and keeps it in step with the hub. Run repeats session, which connects,
 * starts a reader task, learns the running activity, only then publishes the session in s_, and
 * pings until the connection or ctx ends. Home's writes arrive through the OnWrite callbacks that
 * NewDevice installs and borrow s_ under mu_. Those writes, the reader and session all meet in
 * Set, which records the activity and moves the switches.
 */
#include "internal/drivers/harmony/hap.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/value.h"
#include "platform/chan.h"
#include "platform/task_group.h"

namespace brivanta::drivers::harmony {

using platform::Fail;
using platform::Result;

// A null log function becomes one that does nothing, so later calls need no check. A clock passed
// in is kept by reference and must outlive the device.
Device::Device(Client c, Hub hub, platform::LogFunc logf, platform::Clock* clock)
    : c_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock != nullptr ? *clock : platform::SystemClock()),
      hub_(std::move(hub)) {}

Hub Device::hub() {
  std::lock_guard lk(mu_);
  return hub_;
}

std::string Device::current() {
  std::lock_guard lk(mu_);
  return current_;
}

void Device::Set(const std::string& activityID) {
  {
    std::lock_guard lk(mu_);
    current_ = activityID;
  }
  // on_ is read without the lock because it isn't changed once NewDevice returns. kOff has no
  // entry there, so Set(kOff) turns every switch off.
  for (const auto& [id, c] : on_) c->SetValue(id == activityID);
}

Result<void> Device::write(const std::string& activityID, bool on) {
  std::shared_ptr<Session> s;
  std::string running;
  {
    std::lock_guard lk(mu_);
    s = s_;
    running = current_;
  }
  // Switching off an idle activity succeeds without a call, even when not connected: with "102"
  // running, off for "101" must not send kOff, which would stop "102".
  if (!on && activityID != running) return {};
  if (!s) return Fail("harmony: the hub isn't connected");
  const std::string target = on ? activityID : kOff;
  // Home's write has no deadline of its own; the call's 30 s bound it.
  if (auto r = s->Start(platform::Context::Background(), target); !r) return Fail(r.error());
  Set(target);
  return {};
}

namespace {

// A session's end as the log and the devices page show it: which hub, and
// what it was doing, ahead of the cause ("ws: closed" alone says neither).
platform::Error sessionFault(std::string_view host, std::string_view what, const platform::Error& cause) {
  std::string_view why = cause.Text();
  // Drops the 9 characters of the prefix, since Run puts "harmony: " in front of the whole message
  // when logging.
  if (why.starts_with("harmony: ")) why.remove_prefix(9);
  return platform::Wrapf(cause, "hub at {}: {}: {}", host, what, why);
}

}  // namespace

Result<void> Device::session(const platform::Context& ctx) {
  Hub h = hub();
  if (h.RemoteID.empty() || h.Domain.empty()) {
    auto p = c_.Provision(ctx);
    if (!p) return Fail(sessionFault(c_.Host, "asking for its identity", p.error()));
    h = *p;
    std::lock_guard lk(mu_);
    hub_ = h;
  }
  auto opened = c_.Connect(ctx, h.RemoteID, h.Domain);
  if (!opened) return Fail(sessionFault(c_.Host, "connecting", opened.error()));
  std::shared_ptr<Session> s = std::move(*opened);
  // Read takes no context; closing the session is how a stop reaches it.
  const std::uint64_t stop = ctx.OnDone([s] { (void)s->Close(); });

  platform::Chan<std::optional<platform::Error>> ended(1);
  platform::TaskGroup tasks;
  const bool reading = tasks.Go("harmony reader", [this, s, &ended] {
    auto r = s->Read([this](const std::string& id) { Set(id); });
    (void)ended.TrySend(r ? std::nullopt : std::optional<platform::Error>(r.error()));
  });
  // The order matters: Close gets the reader out of Read, and Wait could block without it. Waiting
  // also keeps ended, which the reader holds by reference, alive until the reader is done.
  auto finish = [&](std::optional<platform::Error> why, std::string_view what) -> Result<void> {
    (void)s->Close();
    tasks.Wait();
    ctx.StopCallback(stop);
    {
      std::lock_guard lk(mu_);
      if (s_ == s) s_.reset();
    }
    if (!why) {
      // A failed ping: the reader's own end says why.
      auto r = ended.TryRecv();
      if (r && *r) why = **r;
    }
    return Fail(sessionFault(c_.Host, what, why.value_or(platform::Error(ws::ErrClosed))));
  };

  // Unread, the hub's answers would never come.
  if (!reading) return finish(platform::Error("harmony: no task to read it"), "connecting");
  auto cur = s->Current(ctx);
  if (!cur) return finish(cur.error(), "reading the running activity");
  // Comes before s_ is published, so a write that finds a session compares with what this session
  // has learned, not with an activity left from the last one.
  Set(*cur);
  {
    std::lock_guard lk(mu_);
    s_ = s;
  }
  Accessory->SetReachable(true);
  if (Report) Report(std::nullopt);

  for (;;) {
    // The wait ends in three ways, told apart in this order: the reader finished and r holds its
    // result, ctx ended, or 50 s passed and the timer cancelled tick, so a ping is due.
    auto [tick, cancel] = platform::WithCancel(ctx);
    platform::Clock::Timer t = clock_.AfterFunc(kPingEvery, cancel);
    auto r = ended.Recv(tick);
    t.Stop();
    cancel();
    if (r) return finish(r->value_or(platform::Error(ws::ErrClosed)), "the connection ended");
    if (ctx.Done()) return finish(*ctx.Err(), "stopping");
    if (auto p = s->Ping(); !p) return finish(std::nullopt, "the connection ended");
  }
}

void Device::Run(const platform::Context& ctx) {
  while (!ctx.Done()) {
    auto r = session(ctx);
    // Ahead of the ctx check, so a stopped device is left unreachable as well; a stop is neither
    // reported nor logged.
    Accessory->SetReachable(false);
    if (ctx.Done()) return;
    const platform::Error why = r ? platform::Error(ws::ErrClosed) : r.error();
    if (Report) Report(why);
    logf_(fmt::format("harmony: {}", why.Text()));
    if (!clock_.Sleep(ctx, kRetry)) return;
  }
}

Result<std::shared_ptr<Device>> NewDevice(Client c, const std::string& remoteID, const std::string& domain,
                                          const std::string& hubID, const std::string& name,
                                          const std::vector<Activity>& activities, bridge::IDs& ids,
                                          platform::LogFunc logf, platform::Clock* clock) {
  const std::string key = Key(hubID);
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  // Taken so that the first activity of a new accessory gets block 2.
  if (auto b = ids.Block(key, "info"); !b) return Fail(b.error());
  auto d = std::make_shared<Device>(std::move(c), Hub{.RemoteID = remoteID, .Domain = domain}, std::move(logf),
                                    clock);
  auto info = pellow::hap::NewInfo({.Name = name.empty() ? "Harmony Hub" : name,
                                    .Manufacturer = "Logitech",
                                    .Model = "Harmony Hub",
                                    .Serial = hubID,
                                    .Firmware = "1.0.0",
                                    .Identify = nullptr});
  bridge::NumberInfo(*info);
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info)};
  // Weak, because the device owns the accessory, whose callbacks would otherwise own the device
  // and keep both alive for good.
  const std::weak_ptr<Device> weak = d;
  for (const Activity& a : activities) {
    // Of two entries with the same ID the first wins, and skipped entries take no block.
    if (a.ID.empty() || a.ID == kOff || d->on_.contains(a.ID)) continue;
    auto block = ids.Block(key, "activity:" + a.ID);
    if (!block) return Fail(block.error());
    auto on = pellow::hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false);
    auto s = std::make_shared<pellow::hap::Service>();
    s->Type = "49";
    s->Chars = {pellow::hap::Name(a.Label.empty() ? "Activity " + a.ID : a.Label), on};
    bridge::NumberInBlock(*s, *block);
    on->OnWrite = [weak, id = a.ID](const pellow::hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail("harmony: the hub is stopped");
      // A value that isn't a bool counts as off.
      const bool* b = std::get_if<bool>(&v);
      return dev->write(id, b != nullptr && *b);
    };
    d->on_[a.ID] = on;
    d->Accessory->Services.push_back(std::move(s));
  }
  d->Accessory->SetReachable(false);
  return d;
}

}  // namespace brivanta::drivers::harmony
