/*
 * Turns a board's state events into characteristic values and Home's writes into board commands.
 * NewDevice builds the accessory and binds its write handlers; Run then keeps the stream open and
 * hands each state to Apply. Apply also records two things the write side depends on: the entity
 * last seen for each kind, which command looks up, and the last door state, which setTarget reads.
 * Both sit behind one mutex because events and writes come from different threads. A write
 * therefore fails until its kind has been seen in an event.
 */
#include "internal/drivers/ratgdo/hap.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/driver/write.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/value.h"
#include "platform/strings.h"

namespace brivanta::drivers::ratgdo {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(60);

// A uint8 enumeration from 0 to max in steps of 1, writable by Home or not.
CharPtr enumeration(std::string type, std::int64_t max, std::int64_t initial, bool writable) {
  std::vector<std::string> perms{"pr", "ev"};
  if (writable) perms.emplace_back("pw");
  CharPtr c = pellow::hap::NewChar(std::move(type), "uint8", std::move(perms), initial);
  c->Min = 0;
  c->Max = static_cast<double>(max);
  c->Step = 1;
  return c;
}

// A written value as an integer: any number, or a boolean (true is 1);
// anything else is 0.
std::int64_t writtenInt(const pellow::hap::Value& v) {
  // Booleans are taken first, so true gives 1 without going through the number conversion.
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  const auto [f, ok] = pellow::hap::toFloat(pellow::hap::Input(v));
  if (!ok) return 0;
  // Casting a double beyond int64's range is undefined, so the number is bounded first. The cast
  // then drops the fraction: 1.9 gives 1.
  return static_cast<std::int64_t>(std::clamp(f, -1e9, 1e9));
}

bool has(const std::vector<std::string>& features, std::string_view f) {
  return std::find(features.begin(), features.end(), f) != features.end();
}

}  // namespace

// The movement is looked at before the state, because a moving door can still report "OPEN":
// "OPEN" with "OPENING" gives 2, not 0. An operation such as "IDLE" matches neither and leaves the
// answer to the state.
std::optional<std::int64_t> doorState(const State& s) {
  const std::string op = platform::ToUpperASCII(s.CurrentOperation);
  if (op == "CLOSING") return 3;
  if (op == "OPENING") return 2;
  const std::string st = platform::ToLowerASCII(s.State);
  // A position strictly between 0 and 1 means the door rests part way: 0.5 gives 4, while 1.0 or
  // no position gives 0.
  if (st == "open") return s.Position && *s.Position > 0 && *s.Position < 1 ? 4 : 0;
  if (st == "closed") return 1;
  if (st == "closing") return 3;
  if (st == "opening") return 2;
  if (st == "stopped") return 4;
  return std::nullopt;
}

// The cap comes after the doubling: 16 s gives 32 s, 32 s gives 60 s rather than 64 s, and 60 s
// stays there.
std::chrono::seconds nextRetry(std::chrono::seconds last) { return std::min(last * 2, kLastRetry); }

// The constructor is public so that make_shared can call it, but Key can be made only by
// NewDevice. An empty logf becomes a function that does nothing, so later calls need no check.
Device::Device(Key, Client c, platform::LogFunc logf)
    : c_(std::move(c)), logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})) {}

// The kind comes from the id, or from name_id when the id gives none, while the entity kept for
// commands is name_id's whenever there is one. It is stored before the state is read, so even a
// door event with an unknown state makes the door ready for commands.
void Device::Apply(const State& s) {
  Entity e = ParseEntity(s.ID);
  std::string kind = e.Kind();
  if (kind.empty() && !s.NameID.empty()) kind = ParseEntity(s.NameID).Kind();
  if (kind.empty()) return;
  if (!s.NameID.empty()) e = ParseEntity(s.NameID);
  {
    std::lock_guard lk(mu_);
    entities_[kind] = std::move(e);
  }
  const bool on = s.On();
  if (kind == "door") {
    const auto d = doorState(s);
    if (!d) return;
    {
      std::lock_guard lk(mu_);
      door_ = *d;
    }
    driver::setIfChanged(*current_, *d);
    // The target follows the door when it is moved from elsewhere: opening (2) sets it to 0 and
    // closing (3) to 1. Stopped (4) matches neither line and leaves the target as it was.
    if (*d == 0 || *d == 2) driver::setIfChanged(*target_, std::int64_t{0});
    if (*d == 1 || *d == 3) driver::setIfChanged(*target_, std::int64_t{1});
  } else if (kind == "lock") {
    // One check covers both lock characteristics, since NewDevice creates them together.
    if (!lockCur_) return;
    const std::string st = platform::ToUpperASCII(s.State);
    if (st == "JAMMED") {
      // A jam changes only the current state; the target still says what was last asked for.
      driver::setIfChanged(*lockCur_, std::int64_t{2});
    } else if (st == "LOCKED" || st == "UNLOCKED") {
      const std::int64_t v = st == "LOCKED" ? 1 : 0;
      driver::setIfChanged(*lockCur_, v);
      driver::setIfChanged(*lockTarget_, v);
    }
  } else if (kind == "light") {
    if (lightOn_) driver::setIfChanged(*lightOn_, on);
  } else if (kind == "motion") {
    if (motion_) driver::setIfChanged(*motion_, on);
  } else if (kind == "obstruction") {
    driver::setIfChanged(*obstruction_, on);
  }
}

// The entity is copied out under the lock, because Apply may replace the map's entry as soon as
// the lock is released. A failure is both logged and returned to the writer.
Result<void> Device::command(const std::string& kind, std::string_view action) {
  Entity e;
  {
    std::lock_guard lk(mu_);
    auto it = entities_.find(kind);
    if (it == entities_.end()) return Fail(Errorf("ratgdo: the board hasn't reported its {} yet", kind));
    e = it->second;
  }
  // A fresh context: the command's own 8 s apply, whoever wrote.
  auto r = c_.Command(platform::Context::Background(), e, action);
  if (!r) logf_(fmt::format("ratgdo: {} {}: {}", kind, action, r.error().Text()));
  return r;
}

// door_ changes only when an event arrives, not when a command is sent. With the door closing (3),
// a write of 0 sends "stop"; once the board reports stopped (4), the next write of 0 sends "open".
// A second write before that report sends "stop" again.
Result<void> Device::setTarget(std::int64_t target) {
  std::int64_t door = 0;
  {
    std::lock_guard lk(mu_);
    door = door_;
  }
  // Home asking for the other way while the door moves stops it first, as
  // the opener's own button would.
  if ((target == 0 && door == 3) || (target == 1 && door == 2)) return command("door", "stop");
  return command("door", target != 0 ? "close" : "open");
}

// Events holds this loop for as long as the stream lasts and calls the handler for each state. The
// `first` flag is new for each connection, so the fault clears and the wait resets once per
// stream. A connection that ends without a state leaves the delay growing.
void Device::Run(const platform::Context& ctx) {
  platform::Clock& clock = c_.Clock != nullptr ? *c_.Clock : platform::SystemClock();
  std::chrono::seconds delay = kFirstRetry;
  while (!ctx.Done()) {
    bool first = true;
    auto err = c_.Events(ctx, nullptr, [&](const State& s) {
      if (first) {
        first = false;
        delay = kFirstRetry;
        driver::setIfChanged(*fault_, std::int64_t{0});
        if (Report) Report(std::nullopt);
      }
      Apply(s);
    });
    // A stream ended by cancellation is a normal stop, so it leaves before the fault is raised or
    // a break is reported.
    if (ctx.Done()) return;
    // A stream that ends without an error is still a break and gets a text of its own.
    const platform::Error why = err ? platform::Error("ratgdo: the event stream ended") : err.error();
    if (motion_) driver::setIfChanged(*motion_, false);
    driver::setIfChanged(*fault_, std::int64_t{1});
    if (Report) Report(why);
    logf_(fmt::format("ratgdo: event stream: {}; again in {}", why.Text(), platform::FormatDuration(delay)));
    if (!clock.Sleep(ctx, delay)) return;
    delay = nextRetry(delay);
  }
}

Result<std::shared_ptr<Device>> NewDevice(Client c, bridge::IDs& ids, platform::LogFunc logf, const Saved& saved) {
  const std::string key = "ratgdo:" + saved.ID;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  const std::string name = saved.Name.empty() ? "Garage Door" : saved.Name;
  const bool light = has(saved.Features, "light"), lock = has(saved.Features, "lock"),
             motion = has(saved.Features, "motion");
  // Blocks are asked in one fixed order, so a new accessory's instance
  // numbers don't depend on the order the board listed its parts in.
  std::map<std::string, std::uint64_t> blocks;
  // A part the board lacks is skipped without asking for a block: with no lock, a new accessory's
  // motion gets block 4, not 5. The string_view casts make the comparisons look at the text rather
  // than the pointers.
  for (const char* b : {"info", "door", "light", "lock", "motion"}) {
    if ((b == std::string_view("light") && !light) || (b == std::string_view("lock") && !lock) ||
        (b == std::string_view("motion") && !motion)) {
      continue;
    }
    auto n = ids.Block(key, b);
    if (!n) return Fail(n.error());
    blocks[b] = *n;
  }

  auto d = std::make_shared<Device>(Device::Key(), std::move(c), std::move(logf));
  auto info = pellow::hap::NewInfo({.Name = name,
                                    .Manufacturer = "ratgdo",
                                    .Model = "ratgdo (ESPHome)",
                                    .Serial = saved.ID,
                                    .Firmware = saved.Firmware.empty() ? "1.0.0" : saved.Firmware,
                                    .Identify = nullptr});
  bridge::NumberInfo(*info);

  d->current_ = enumeration("0E", 4, 1, false);
  d->target_ = enumeration("32", 1, 1, true);
  d->obstruction_ = pellow::hap::NewChar("24", "bool", {"pr", "ev"}, false);
  d->fault_ = enumeration("77", 1, 0, false);
  auto door = std::make_shared<pellow::hap::Service>();
  door->Type = "41";
  door->Primary = true;
  door->Chars = {d->current_, d->target_, d->obstruction_, pellow::hap::Name(name), d->fault_};
  bridge::NumberInBlock(*door, blocks["door"]);

  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), door};

  // The device owns the accessory, which owns the characteristics and their handlers. A shared
  // pointer in a handler would close that circle and the device would never be freed.
  const std::weak_ptr<Device> weak = d;
  auto bind = driver::writesThrough(weak, "ratgdo: the board is stopped");
  d->target_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) -> Result<void> {
    return dev.setTarget(writtenInt(v));
  });
  if (light) {
    d->lightOn_ = pellow::hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false);
    auto s = std::make_shared<pellow::hap::Service>();
    s->Type = "43";
    s->Chars = {d->lightOn_, pellow::hap::Name(name + " Light")};
    bridge::NumberInBlock(*s, blocks["light"]);
    d->lightOn_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) -> Result<void> {
      const bool* on = std::get_if<bool>(&v);
      return dev.command("light", on != nullptr && *on ? "turn_on" : "turn_off");
    });
    d->Accessory->Services.push_back(std::move(s));
  }
  if (lock) {
    // The lock starts at 3, a value Apply doesn't set, so it stands until the first lock event.
    d->lockCur_ = enumeration("1D", 3, 3, false);
    d->lockTarget_ = enumeration("1E", 1, 0, true);
    auto s = std::make_shared<pellow::hap::Service>();
    s->Type = "45";
    s->Chars = {d->lockCur_, d->lockTarget_, pellow::hap::Name(name + " Remotes")};
    bridge::NumberInBlock(*s, blocks["lock"]);
    d->lockTarget_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) -> Result<void> {
      return dev.command("lock", writtenInt(v) == 1 ? "lock" : "unlock");
    });
    d->Accessory->Services.push_back(std::move(s));
  }
  if (motion) {
    d->motion_ = pellow::hap::NewChar("22", "bool", {"pr", "ev"}, false);
    auto s = std::make_shared<pellow::hap::Service>();
    s->Type = "85";
    s->Chars = {d->motion_, pellow::hap::Name(name + " Motion")};
    bridge::NumberInBlock(*s, blocks["motion"]);
    d->Accessory->Services.push_back(std::move(s));
  }
  return d;
}

}  // namespace brivanta::drivers::ratgdo
