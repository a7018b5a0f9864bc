// The accessories of a Ring account and Home's writes to them: the main
// services of the hub kinds and of a camera's light and siren, the
// numbering, the holds of written hub values and the camera writes.
#include "internal/drivers/ring/hap_account.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/inventory.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::ring {

namespace hap = pellow::hap;
using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

namespace {

// The kinds whose accessory has a battery service.
constexpr std::string_view kBatteryKinds[] = {"co",     "lock",    "flood",    "smoke",      "freeze",
                                              "motion", "contact", "smoke-co", "temperature"};

// A kind's main service after its Name, as the kind table lays it out;
// null for a kind built elsewhere or not known.
hap::ServicePtr mainService(const Item& it) {
  const std::string& k = it.Kind;
  auto name = hap::Name(it.Name);
  // The target values offered are 0, 1 and 3, the same three the write handler in build turns into
  // modes. A value added here needs a mode there, or writes of it are refused.
  if (k == "security-panel") {
    return newService("7E", true, {name, hap::SecurityCurrentState(), hap::SecurityTargetState({0, 1, 3}),
                                hap::StatusFault()});
  }
  if (k == "contact") return newService("80", true, {name, hap::ContactState(), hap::StatusFault()});
  if (k == "motion") return newService("85", true, {name, hap::MotionDetected(), hap::StatusFault()});
  if (k == "flood") return newService("83", true, {name, hap::LeakDetected(), hap::StatusFault()});
  // Both smoke kinds share this main service. The carbon-monoxide half of "smoke-co" is a second
  // service that build adds.
  if (k == "smoke" || k == "smoke-co") return newService("87", true, {name, hap::SmokeDetected(), hap::StatusFault()});
  if (k == "co") return newService("7F", true, {name, hap::CODetected(), hap::StatusFault()});
  if (k == "temperature") return newService("8A", true, {name, hap::CurrentTemperature(), hap::StatusFault()});
  if (k == "lock") return newService("45", true, {name, hap::LockCurrentState(), hap::LockTargetState()});
  if (k == "switch" || k == "siren") return newService("49", true, {name, hap::On()});
  if (k == "dimmer") return newService("43", true, {name, hap::On(), hap::Brightness()});
  if (k == "light") return newService("43", true, {name, hap::On()});
  // Null makes build return an empty accessory, which NewAccount logs and skips.
  return nullptr;
}

}  // namespace

ServicePtr newService(std::string type, bool primary, std::vector<hap::CharPtr> chars) {
  auto s = std::make_shared<hap::Service>();
  s->Type = std::move(type);
  s->Primary = primary;
  s->Chars = std::move(chars);
  return s;
}

void setChar(const ServicePtr& s, std::string_view type, const hap::Input& v) {
  if (!s) return;
  if (auto c = s->Char(type)) c->SetValue(v);
}

bool writtenOn(const hap::Value& v) {
  // Only the bool alternative counts, so a written integer 1 reads as off.
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}

double levelOf(const hap::Value& v) {
  // A written 55 gives 0.55 and 150 is clamped to 1. A value that isn't whole, such as 40.5, has
  // no wholeOf and gives 0.
  return std::clamp(static_cast<double>(wholeOf(v).value_or(0)), 0.0, 100.0) / 100;
}

bool batteryKind(std::string_view kind) {
  return std::find(std::begin(kBatteryKinds), std::end(kBatteryKinds), kind) != std::end(kBatteryKinds);
}

std::optional<std::int64_t> decimalID(std::string_view id) {
  std::int64_t n = 0;
  const char* end = id.data() + id.size();
  auto [p, ec] = std::from_chars(id.data(), end, n);
  // The whole text must be used up: "12a" stops at the "a" and gives none, as does a number too
  // large for 64 bits. A leading minus is read, a leading plus or space is not.
  if (id.empty() || ec != std::errc{} || p != end) return std::nullopt;
  return n;
}

std::optional<std::int64_t> wholeOf(const hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // The range test must stand before the cast, because converting a double that doesn't fit a
  // 64-bit integer is undefined. 9.2e18 lies just under the largest such integer, and NaN fails
  // the comparisons. 3.0 gives 3, while 1.5 casts to 1, differs and gives none.
  if (const auto* d = std::get_if<double>(&v)) {
    // A float from a controller that writes whole numbers as 1.0.
    if (*d >= -9.2e18 && *d <= 9.2e18 && *d == static_cast<double>(static_cast<std::int64_t>(*d))) {
      return static_cast<std::int64_t>(*d);
    }
  }
  // A bool ends up here too: a written true is not read as 1.
  return std::nullopt;
}

Account::Account(Key, std::shared_ptr<Client> client, std::vector<Item> its, platform::LogFunc lf,
                 AccountOptions opts)
    : C(std::move(client)),
      logf(lf ? std::move(lf) : platform::LogFunc([](std::string_view) {})),
      items(std::move(its)),
      clock_(opts.clock != nullptr ? *opts.clock : platform::SystemClock()),
      opts_(std::move(opts)) {}

Account::~Account() {
  // Timers hold the account weakly; stopping them here keeps a late one from
  // outliving the clock's owner.
  std::lock_guard lk(timersMu_);
  timers_.clear();
}

Result<std::shared_ptr<Account>> NewAccount(std::shared_ptr<Client> client, std::vector<Item> items, IDs& ids,
                                            platform::LogFunc logf, AccountOptions opts) {
  // Checked once here because background uses the pointer without a test.
  if (opts.tasks == nullptr) return Fail("ring: no task group");
  auto a = std::make_shared<Account>(Account::Key(), std::move(client), std::move(items), std::move(logf),
                                     std::move(opts));
  // The account owns its Locations, so a strong pointer in their Changed callback would form a
  // cycle and neither would ever be freed.
  const std::weak_ptr<Account> weak = a;
  for (const Item& it : a->items) {
    // Items of one location share one socket: three hub items at the same location make a single
    // entry, configured when the first of them is met.
    if (hubKind(it.Kind) && !a->locs.contains(it.Location)) {
      Location::Config c{
          .ID = it.Location,
          .Tickets = a->opts_.Tickets ? a->opts_.Tickets : TicketsOf(a->C),
          .Changed =
              [weak] {
                if (auto s = weak.lock()) s->Update();
              },
          .Logf = a->logf,
          .Socket = a->opts_.Socket ? *a->opts_.Socket : SocketOf(a->C->Cloud),
          .clock = &a->clock_,
      };
      // In this file the map is filled only here, before the account is handed out, which is what
      // lets LocationOf read it without a lock and return a bare pointer.
      a->locs.emplace(it.Location, std::make_unique<Location>(std::move(c)));
    }
    if (it.Camera()) continue;
    // The two failures differ in reach: an error, such as one from the numbering, gives up the
    // whole account, while a null accessory drops just this item.
    auto acc = a->build(ids, it);
    if (!acc) return Fail(acc.error());
    if (!*acc) {
      // Only a hand-edited file names a kind no builder knows; the others
      // still come into Home.
      a->logLine(fmt::format("ring {}: kind {:?} is not shown in Home", it.Name, it.Kind));
      continue;
    }
    const std::string key = it.Key();
    // This has to follow build, since holdWrites wraps the OnWrite handlers build has set. The
    // panel is left out, so its target writes go straight to their handler and leave no entry in
    // hubWant.
    if (hubKind(it.Kind) && it.Kind != "security-panel") {
      if (auto s = a->svc.find(key); s != a->svc.end()) a->holdWrites(key, *s->second);
    }
    // The freeze service joins the flood sensor's own accessory, so it is added before the
    // accessory is moved into the list below.
    if (it.Kind == "flood" && it.Type == "sensor.flood-freeze") {
      if (auto r = a->addFreeze(ids, **acc, it); !r) return Fail(r.error());
    }
    a->Accessories.push_back(std::move(*acc));
  }
  return a;
}

Result<ServicePtr> Account::addBattery(IDs& ids, const std::string& key) {
  auto level = hap::BatteryLevel();
  auto charging = hap::ChargingState();
  charging->Update(2);  // not chargeable
  auto s = newService("96", false, {level, charging, hap::StatusLowBattery()});
  // The name "battery" asks for a block apart from the main service's, which is named by the kind.
  // The service is filed in bat only once its numbering has succeeded.
  auto b = ids.Block(key, "battery");
  if (!b) return Fail(b.error());
  bridge::NumberInBlock(*s, *b);
  bat[key] = s;
  return s;
}

Result<std::shared_ptr<hap::Accessory>> Account::build(IDs& ids, const Item& it) {
  const std::string key = it.Key();
  auto info = hap::NewInfo({.Name = it.Name,
                            .Manufacturer = "Ring",
                            .Model = it.Kind,
                            .Serial = it.ID,
                            .Firmware = "1.0.0",
                            .Identify = nullptr});
  bridge::NumberInfo(*info);
  if (it.Kind == "chime") return buildChime(ids, info, it);
  static constexpr std::string_view more[] = {"mode", "intercom", "valve", "freeze", "thermostat", "beam",
                                              "beam-dimmer"};
  // These kinds must branch off before mainService, which knows none of them and would have them
  // skipped as not shown.
  if (std::find(std::begin(more), std::end(more), it.Kind) != std::end(more)) return buildMore(ids, info, it);

  auto main = mainService(it);
  // Returning before AID and Block are asked for means an unknown kind takes no numbers.
  if (!main) return std::shared_ptr<hap::Accessory>{};
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  // The kind's text is the block's name, so renaming a kind asks for a different block, and
  // numbers Home already knows may change.
  auto block = ids.Block(key, it.Kind);
  if (!block) return Fail(block.error());
  bridge::NumberInBlock(*main, *block);
  svc[key] = main;

  if (it.Kind == "security-panel") {
    main->Char("67")->OnWrite = handler([it](Account& a, const hap::Value& v) -> Result<void> {
      const auto n = wholeOf(v);
      // An empty n equals none of the numbers, so a value that isn't whole is refused like an
      // unoffered one: 1 gives "all", 2 gives null and the invalid-value status.
      const char* mode = n == 0 ? "some" : n == 1 ? "all" : n == 3 ? "none" : nullptr;
      if (mode == nullptr) return Fail(hap::Status{hap::kInvalidValue});
      auto* loc = a.LocationOf(it.Location);
      if (loc == nullptr || !loc->Online()) return Fail(hap::Status{hap::kUnableToCommunicate});
      auto [ctx, cancel, limit] = platform::WithLimit(a.clock_, platform::Context::Background(), kCloudCallLimit);
      // SetMode runs on the writing task, so Home's answer waits for it, up to the 30 s limit.
      // Home gets only a status; the error's text is kept in the log alone.
      if (auto r = loc->SetMode(ctx, mode); !r) {
        a.logLine(fmt::format("ring {}: {}", it.ID, r.error()));
        return Fail(hap::Status{hap::kUnableToCommunicate});
      }
      return {};
    });
  } else if (it.Kind == "lock") {
    main->Char("1E")->OnWrite = handler([it](Account& a, const hap::Value& v) {
      return a.hubCommand(it, wholeOf(v) == 1 ? "lock.lock" : "lock.unlock", nullptr);
    });
  } else if (it.Kind == "switch" || it.Kind == "dimmer") {
    main->Char("25")->OnWrite =
        handler([it](Account& a, const hap::Value& v) { return a.hubSet(it, {{"on", writtenOn(v)}}); });
    // Of the two kinds only the dimmer has Brightness. On and level go out as separate settings: a
    // brightness of 55 sends level 0.55 and leaves "on" alone.
    if (auto bri = main->Char("8")) {
      bri->OnWrite = handler([it](Account& a, const hap::Value& v) { return a.hubSet(it, {{"level", levelOf(v)}}); });
    }
  } else if (it.Kind == "light" || it.Kind == "siren") {
    main->Char("25")->OnWrite =
        handler([it](Account& a, const hap::Value& v) { return a.camWrite(it.ID, it.Kind, writtenOn(v)); });
  }

  auto acc = std::make_shared<hap::Accessory>(*aid);
  acc->Services = {info, main};
  if (it.Kind == "smoke-co") {
    // A combined alarm reports smoke on its main service and carbon monoxide on this one, with a
    // block of its own. Filing it in co lets the service be found by item key later.
    auto c = newService("7F", false, {hap::Name(it.Name + " CO"), hap::CODetected(), hap::StatusFault()});
    auto b = ids.Block(key, "co");
    if (!b) return Fail(b.error());
    bridge::NumberInBlock(*c, *b);
    co[key] = c;
    acc->Services.push_back(c);
  }
  if (batteryKind(it.Kind)) {
    auto b = addBattery(ids, key);
    if (!b) return Fail(b.error());
    acc->Services.push_back(*b);
  }
  return acc;
}

Location* Account::LocationOf(const std::string& locationID) const {
  auto it = locs.find(locationID);
  return it == locs.end() ? nullptr : it->second.get();
}

bool Account::online() const {
  std::lock_guard lk(mu);
  return camsOK;
}

Result<void> Account::hubWrite(const std::function<Result<void>(const platform::Context&, Location&)>& step,
                               const Item& item) {
  Location* loc = LocationOf(item.Location);
  // Tested before the call's limit starts, so a write to an offline hub is refused at once and
  // doesn't wait out the 30 s.
  if (loc == nullptr || !loc->Online()) return Fail(hap::Status{hap::kUnableToCommunicate});
  // The socket write is bounded on the account's clock, like every wait.
  auto [ctx, cancel, limit] = platform::WithLimit(clock_, platform::Context::Background(), kCloudCallLimit);
  auto r = step(ctx, *loc);
  if (r) return {};
  logLine(fmt::format("ring {}: {}", item.Name, r.error()));
  return Fail(hap::Status{hap::kUnableToCommunicate});
}

Result<void> Account::hubSet(const Item& item, const platform::json::OrderedJson& fields) {
  // Capturing by reference holds here and in hubCommand because hubWrite calls the step before it
  // returns and keeps no copy. Handing the step to a task would leave the references dangling.
  return hubWrite([&](const platform::Context& ctx, Location& l) { return l.SetInfo(ctx, item.ID, fields); }, item);
}

Result<void> Account::hubCommand(const Item& item, const std::string& type, const platform::json::OrderedJson* data) {
  return hubWrite([&](const platform::Context& ctx, Location& l) { return l.Command(ctx, item.ID, type, data); },
                  item);
}

std::function<Result<void>(const hap::Value&)> Account::handler(WriteFn fn) {
  // Handlers sit in accessories the account owns, so a strong pointer would keep the account alive
  // forever. The pointer locked below keeps it alive while fn runs.
  return [weak = weak_from_this(), fn = std::move(fn)](const hap::Value& v) -> Result<void> {
    auto a = weak.lock();
    if (!a) return Fail(hap::Status{hap::kUnableToCommunicate});
    return fn(*a, v);
  };
}

Result<void> Account::camWrite(const std::string& id, const std::string& kind, bool on) {
  const auto n = decimalID(id);
  if (!n) return Fail(hap::Status{hap::kInvalidValue});
  // The key has the form "light:123", so a camera's light and its siren are held apart.
  const std::string wish = kind + ":" + id;
  {
    std::lock_guard lk(mu);
    // The check and the new want share one lock, so the list can't be marked lost between them.
    if (!camsOK) return Fail(hap::Status{hap::kUnableToCommunicate});
    camWant[wish] = want{.on = on, .until = clock_.Now() + kHoldFor};
  }
  // The task needs this strong pointer: background's own wrapper captures a bare this and relies
  // on fn to keep the account alive.
  auto self = shared_from_this();
  (void)background("ring camera " + kind, [self, id, kind, wish, n = *n, on](const platform::Context& ctx) {
    auto r = kind == "light" ? self->C->SetLight(ctx, n, on) : self->C->SetSiren(ctx, n, on);
    // On success the want stays in place, as the cloud's acceptance is not yet a reported value.
    if (r) return;
    self->logLine(fmt::format("ring camera {}: {}: {}", id, kind, r.error()));
    {
      // mu is released before Update below, because it is not recursive and show, for one, takes
      // it.
      std::lock_guard lk(self->mu);
      self->camWant.erase(wish);
    }
    self->Update();
  });
  return {};
}

void Account::holdWrites(const std::string& key, hap::Service& s) {
  const std::weak_ptr<Account> weak = weak_from_this();
  for (auto& c : s.Chars) {
    if (!c->OnWrite) continue;
    auto inner = std::move(c->OnWrite);
    // show builds the same key, item key + "/" + type, so the two must change together or holds
    // are never found.
    const std::string hold = key + "/" + c->Type;
    c->OnWrite = [weak, inner = std::move(inner), hold,
                  ch = std::weak_ptr<hap::Characteristic>(c)](const hap::Value& v) -> Result<void> {
      auto a = weak.lock();
      // With the account gone nothing can be held; the inner handler finds it gone too and
      // refuses.
      if (!a) return inner(v);
      std::optional<held> before;
      {
        std::lock_guard lk(a->mu);
        // The earlier hold is kept aside for a refusal. With 40 held and a write of 70 refused, 40
        // goes back with its old deadline and is shown again.
        if (auto it = a->hubWant.find(hold); it != a->hubWant.end()) before = it->second;
        // Held before the write is sent, so that an update arriving while it is on its way finds
        // the hold in show and leaves the value alone.
        a->hubWant[hold] = held{.v = v, .until = a->clock_.Now() + kHoldFor};
      }
      auto r = inner(v);
      if (!r) {
        {
          std::lock_guard lk(a->mu);
          if (before) {
            a->hubWant[hold] = *before;
          } else {
            a->hubWant.erase(hold);
          }
        }
        // The earlier write's value comes back, even where an update took
        // the refused one for the hub's answer meanwhile.
        if (auto self = ch.lock(); self && before) self->SetValue(hap::Input(before->v));
        return r;
      }
      // Stored here as well as by the server: an update that set the hub's
      // older value while the write was on its way must not leave Home
      // showing it for the whole hold.
      if (auto self = ch.lock()) self->SetValue(hap::Input(v));
      // The extra 10 ms puts this Update past the hold's deadline, so show drops the hold and
      // displays what the hub last reported, even if the hub stays silent.
      a->after(kHoldFor + 10ms, [](Account& acc) { acc.Update(); });
      return {};
    };
  }
}

void Account::show(const std::string& key, hap::Characteristic& c, const hap::Input& v) {
  const std::string hold = key + "/" + c.Type;
  // Both sides are brought to the characteristic's format before they are compared, as the hub's
  // value and Home's may come in different types.
  const hap::Value shown = hap::normalize(c.Format, v);
  {
    std::lock_guard lk(mu);
    if (auto it = hubWant.find(hold); it != hubWant.end()) {
      // Whole numbers compare as 64-bit integers whatever width they came in.
      const hap::Value wanted = hap::normalize(c.Format, hap::Input(it->second.v));
      // A hold ends by running out or by being confirmed. With 70 held, a reported 40 is ignored
      // until the deadline, while a reported 70 ends the hold at once.
      if (it->second.until <= clock_.Now() || wanted == shown) {
        hubWant.erase(it);
      } else {
        return;
      }
    }
  }
  c.SetValue(v);
  // A write may have been held since the look above: its value stands.
  std::optional<hap::Value> wanted;
  {
    std::lock_guard lk(mu);
    if (auto it = hubWant.find(hold); it != hubWant.end() && it->second.v != shown) wanted = it->second.v;
  }
  if (wanted) c.SetValue(hap::Input(*wanted));
}

bool Account::background(std::string name, std::function<void(const platform::Context&)> fn) {
  return opts_.tasks->Go(std::move(name), [this, fn = std::move(fn)] {
    // The context is made inside the task, so the 30 s count from when the task starts, not from
    // when it was queued.
    auto [ctx, cancel, limit] = platform::WithLimit(clock_, platform::Context::Background(), kCloudCallLimit);
    fn(ctx);
  });
}

void Account::after(platform::Clock::Duration d, std::function<void(Account&)> fn) {
  const std::weak_ptr<Account> weak = weak_from_this();
  // The flag is shared because the timer may fire before its entry is in the list; the entry then
  // arrives already marked as done.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto t = clock_.AfterFunc(d, [weak, done, fn = std::move(fn)] {
    if (auto a = weak.lock()) fn(*a);
    *done = true;
  });
  std::lock_guard lk(timersMu_);
  // Only timers whose function has run go: one past its due time may still be
  // waiting for the timer task, and dropping it would stop it.
  std::erase_if(timers_, [](const auto& e) { return e.first->load(); });
  // The timer must be stored: letting it go at the end of this function would stop it before it
  // fired.
  timers_.emplace_back(std::move(done), std::move(t));
}

// The constructor puts a no-op in place of an empty logf, so no check is needed.
void Account::logLine(std::string_view line) const { logf(line); }

}  // namespace brivanta::drivers::ring
