/*
 * Drives one television over its remote-control connection and keeps the accessory shown for it in
 * step. Run polls in a loop and sleeps on events_, which the timer, the connection's watcher and
 * finished requests feed, so an outside change or a command leads to a fresh poll. Commands go
 * through relay, which takes turn_, connects and runs an action, so requests and a poll's
 * connecting don't overlap. mu_ guards the connection, the run context and stopping_, while pmu_
 * guards the power requests and the time of the last switch-on. Power and Select answer at once
 * and work in background tasks; key presses wait for their result.
 */
#include "internal/drivers/androidtv/tv.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "pellow/hap/status.h"
#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;
using Conn = std::shared_ptr<androidtv::Remote>;

namespace {

struct namedKey {
  std::string_view name;
  std::uint32_t code;
};
constexpr namedKey kKeyNames[] = {
    {"home", kKeyHome},   {"back", kKeyBack},   {"up", kKeyUp},       {"down", kKeyDown},       {"left", kKeyLeft},
    {"right", kKeyRight}, {"ok", kKeySelect},   {"play", kKeyPlayPause}, {"menu", kKeyMenu}, {"settings", kKeySettings},
};

// Errors that another attempt can't cure: they end the retries in wakeAndConnect, and they are the
// only ones Poll returns.
bool refusedForGood(const platform::Error& e) {
  return platform::Is(e, ErrNotPaired) || platform::Is(e, ErrTVCertificateChanged);
}

// A duration as Go writes it, rounded to a tenth of a second.
std::string seconds(std::chrono::nanoseconds d) {
  // Adding half a tenth before the whole-number division rounds to the nearest: 1.26s becomes
  // 1.31s, then 13 tenths, so 1.3s.
  const auto tenth = std::chrono::milliseconds(100);
  return platform::FormatDuration((d + tenth / 2) / tenth * tenth);
}

}  // namespace

std::vector<Input> defaultInputs() {
  return {
      {"youtubetv", "YouTube TV", "https://tv.youtube.com", {}, "com.google.android.youtube.tvunplugged"},
      {"prime", "Prime Video", "https://app.primevideo.com", {}, "com.amazon.amazonvideo.livingroom"},
      {"appletv", "Apple TV", "https://tv.apple.com", {}, "com.apple.atve.androidtv.appletv"},
  };
}

std::vector<Input> shownInputs(const std::vector<Input>& inputs) { return inputs.empty() ? defaultInputs() : inputs; }

// Reads one entry of an input's key list, a name with an optional count. " Up * 3" gives the up
// key three times and "ok" gives select once, since blanks and case don't matter.
Result<std::pair<std::uint32_t, int>> parseKey(std::string_view entry) {
  std::string_view name = entry;
  int count = 1;
  if (const auto star = entry.find('*'); star != std::string_view::npos) {
    name = entry.substr(0, star);
    const std::string n = platform::TrimSpace(entry.substr(star + 1));
    const char* end = n.data() + n.size();
    auto [p, ec] = std::from_chars(n.data(), end, count);
    // from_chars stops at the first character that isn't a digit, so the test against end is what
    // refuses "3x" and "2*3". An empty count, 0 and 31 are refused as well.
    if (n.empty() || ec != std::errc() || p != end || count < 1 || count > 30) {
      return Fail(Errorf("bad count in {}", platform::Quote(entry)));
    }
  }
  const std::string key = platform::ToLowerASCII(platform::TrimSpace(name));
  for (const namedKey& k : kKeyNames) {
    if (k.name == key) return std::pair{k.code, count};
  }
  return Fail(Errorf("unknown key {}", platform::Quote(key)));
}

// Checks the list as configured, so an empty one passes; shownInputs puts the defaults in its
// place later. Parsing each key here means open doesn't first meet a bad entry in the middle of a
// sequence.
Result<void> CheckInputs(const std::vector<Input>& inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& in = inputs[i];
    if (in.ID.empty() || in.ID.find_first_of(" :/") != std::string::npos) {
      return Fail(Errorf("input {} needs an ID of letters and digits", platform::Quote(in.Label)));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (inputs[j].ID == in.ID) return Fail(Errorf("input ID {} is used twice", platform::Quote(in.ID)));
    }
    if (!in.Link.empty() && in.Link.find(':') == std::string::npos) {
      return Fail(Errorf("input {}: {} isn't a link", platform::Quote(in.ID), platform::Quote(in.Link)));
    }
    if (in.Link.empty() && in.Keys.empty()) return Fail(Errorf("input {} needs a link or keys", platform::Quote(in.ID)));
    for (const std::string& k : in.Keys) {
      if (auto p = parseKey(k); !p) return Fail(Errorf("input {}: {}", platform::Quote(in.ID), p.error().Text()));
    }
  }
  return {};
}

// Looks in the inputs really shown, so "prime" passes with no inputs configured. An empty ID
// passes too and means the first input, as setPower picks it; "none" means open nothing.
Result<void> CheckOnInput(std::string_view id, const std::vector<Input>& inputs) {
  if (id.empty() || id == "none") return {};
  for (const Input& in : shownInputs(inputs)) {
    if (in.ID == id) return {};
  }
  return Fail(Errorf("no input {} to open at on", platform::Quote(id)));
}

// Returns nothing for a key without a counterpart, which Key answers with success and no press.
std::optional<std::uint32_t> keyCodeOf(std::int64_t remoteKey) {
  switch (remoteKey) {
    case 0: return kKeyRewind;
    case 1: return kKeyFastForward;
    case 2: return kKeyNext;
    case 3: return kKeyPrevious;
    case television::kArrowUp: return kKeyUp;
    case television::kArrowDown: return kKeyDown;
    case television::kArrowLeft: return kKeyLeft;
    case television::kArrowRight: return kKeyRight;
    case television::kSelect: return kKeySelect;
    case television::kBack: return kKeyBack;
    case television::kExit: return kKeyHome;
    case television::kPlayPause: return kKeyPlayPause;
    case television::kInformation: return kKeyMenu;
    default: return std::nullopt;
  }
}

std::string AccessoryKey(std::string_view id) { return "androidtv:" + std::string(id); }

// The inputs are read from cfg_ because cfg has been moved from by then, so cfg_ has to be
// declared before inputs_. An absent log function becomes one that does nothing, so callers of
// logf_ needn't test it.
TV::TV(platform::LogFunc logf, Config cfg, Timing t)
    : cfg_(std::move(cfg)),
      t_(t),
      inputs_(shownInputs(cfg_.Inputs)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(cfg_.Clock != nullptr ? *cfg_.Clock : platform::SystemClock()) {}

// stopping_ goes first so that later refuses new tasks and remote keeps no new connection; only
// then are the connection closed and the running tasks cancelled and awaited.
TV::~TV() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  Close();
  work_.Cancel();
  work_.Wait();
}

// The context of Run, so that its end also ends background requests. Before the first Run it is
// one that never ends.
Context TV::base() {
  std::lock_guard lk(mu_);
  return ctx_ ? *ctx_ : Context::Background();
}

// Returns false when the task wasn't started; a caller that has marked work as under way must then
// undo the mark, as Power does.
bool TV::later(std::function<void()> fn) {
  // Under mu_, so that Run's stop, which sets stopping_ under it, waits for
  // every task started before.
  std::lock_guard lk(mu_);
  if (stopping_) return false;
  return work_.Go("androidtv " + cfg_.ID, std::move(fn));
}

// Takes the connection out under mu_ but closes it with the lock released. A second call finds
// nothing and does nothing.
void TV::Close() {
  Conn old;
  {
    std::lock_guard lk(mu_);
    old = std::move(rm_);
  }
  if (old) old->Close();
}

Result<Conn> TV::attempt(const Context& parent) {
  auto [ctx, cancel] = platform::WithTimeout(parent, t_.attempt);
  auto r = remote(ctx);
  cancel();
  return r;
}

// Gives back the kept connection while it is open and was heard from within t_.stale, else closes
// it and makes a new one. Callers hold turn_, so two connects can't race to fill rm_.
Result<Conn> TV::remote(const Context& ctx) {
  Conn stale;
  {
    std::lock_guard lk(mu_);
    if (rm_ && !rm_->Done() && rm_->Quiet() < t_.stale) return rm_;
    stale = std::move(rm_);
    if (stopping_) return Fail("androidtv: stopped");
  }
  if (stale) stale->Close();
  auto c = androidtv::Remote::Connect(ctx, cfg_.Dial, cfg_.Host, cfg_.Identity, &clock_);
  if (!c) return Fail(c.error());
  Conn fresh(std::move(*c));
  {
    // Connecting ran without mu_, so a stop may have come meanwhile. The new connection is then
    // not kept: it goes into stale, to be closed below.
    std::lock_guard lk(mu_);
    if (!stopping_) {
      rm_ = fresh;
      stale = nullptr;
    } else {
      stale = fresh;
    }
  }
  if (stale) {
    stale->Close();
    return Fail("androidtv: stopped");
  }
  watch(fresh);
  return fresh;
}

// Turns changes on a connection into events for Run. The task holds its own reference, so the
// connection outlives the wait even after Close has dropped it from rm_.
void TV::watch(const Conn& rm) {
  (void)later([this, rm] {
    const Context ctx = base();
    for (;;) {
      // Read before waiting, so a change that comes between the two calls still counts as newer
      // than seen.
      const std::uint64_t seen = rm->Changes();
      if (!rm->WaitChange(ctx, seen)) break;
      (void)events_.TrySend(Event::kChange);
    }
    if (!ctx.Done()) (void)events_.TrySend(Event::kEnded);
  });
}

// A usable connection means no waking. Without a Wake function there is a single attempt; with
// one, attempts repeat every t_.retry until one succeeds, the set refuses for good or the window
// closes. Only the first wake's failure is logged.
Result<Conn> TV::wakeAndConnect(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (rm_ && !rm_->Done() && rm_->Quiet() < t_.stale) return rm_;
  }
  if (!cfg_.Wake) return attempt(ctx);
  if (auto w = cfg_.Wake(ctx); !w) logf_(fmt::format("androidtv: waking {}: {}", cfg_.Name, w.error().Text()));
  auto [window, cancel] = platform::WithTimeout(ctx, t_.wakeWindow);
  Result<Conn> r = attempt(window);
  while (!r && !refusedForGood(r.error()) && !window.Done()) {
    if (!clock_.Sleep(window, t_.retry)) break;
    (void)cfg_.Wake(window);
    r = attempt(window);
  }
  cancel();
  return r;
}

// Runs one action with the turn held: a send into turn_ takes the turn, a receive gives it back.
// The action must not call relay itself, as it would wait for its own turn. A turnWait of zero
// waits as long as the whole request may last. The poke at the end makes Run poll again, whether
// the action succeeded or not.
Result<void> TV::relay(bool wake, std::chrono::milliseconds turnWait, const Action& action) {
  auto [ctx, cancel] = platform::WithTimeout(base(), wake && cfg_.Wake ? t_.wakeRequest : t_.request);
  Result<void> took;
  if (turnWait.count() > 0) {
    auto [tctx, tcancel] = platform::WithTimeout(ctx, turnWait);
    took = turn_.Send(tctx, true);
    tcancel();
  } else {
    took = turn_.Send(ctx, true);
  }
  if (!took) {
    const pellow::hap::Status unreachable{pellow::hap::kUnableToCommunicate};
    // Tells the request's own end from the shorter turnWait running out; both carry the same
    // status for the caller.
    const platform::Error e =
        ctx.Done() ? platform::Wrapf(unreachable, "{}: request ended before its turn: {}", cfg_.Name,
                                     unreachable.Error())
                   : platform::Wrapf(unreachable, "{} is busy with another request: {}", cfg_.Name, unreachable.Error());
    logf_(fmt::format("androidtv: {}", e.Text()));
    cancel();
    return Fail(e);
  }
  auto rm = wake ? wakeAndConnect(ctx) : attempt(ctx);
  Result<void> r = rm ? action(ctx, **rm) : Result<void>(Fail(rm.error()));
  (void)turn_.TryRecv();
  if (!r) logf_(fmt::format("androidtv: {}", r.error().Text()));
  (void)events_.TrySend(Event::kPoke);
  cancel();
  return r;
}

// True for t_.starting after a switch-on press. It takes pmu_, so it must be called without it.
bool TV::starting() {
  std::lock_guard lk(pmu_);
  return onPressed_ && clock_.Now() - *onPressed_ < t_.starting;
}

// The power key toggles, so the state is read first and the key pressed only when it differs from
// what is wanted.
Result<void> TV::setPower(const Context& ctx, androidtv::Remote& rm, bool wanted) {
  auto on = rm.Power(ctx);
  if (!on) return Fail(on.error());
  if (!wanted && !*on && starting()) {
    // Still booting from a switch-on: pressing power now would switch it on.
    auto [w, cancel] = platform::WithTimeout(ctx, t_.onWait);
    auto came = rm.WaitPower(w, true);
    cancel();
    // The set never came on, so it counts as off already, and the switch-on mark is cleared.
    if (!came) {
      std::lock_guard lk(pmu_);
      onPressed_.reset();
      return {};
    }
    on = rm.Power(ctx);
    if (!on) return Fail(on.error());
  }
  // Returns before the input at the end is opened, so an "on" for a set that is already on leaves
  // its app alone.
  if (*on == wanted) {
    if (!wanted) {
      std::lock_guard lk(pmu_);
      onPressed_.reset();
    }
    return {};
  }
  // A second "on" while the set still boots only waits, since another press could switch it off
  // again.
  if (!(wanted && starting())) {
    if (auto k = rm.Key(kKeyPower, kDirectionShort); !k) return k;
    std::lock_guard lk(pmu_);
    if (wanted) {
      onPressed_ = clock_.Now();
    } else {
      onPressed_.reset();
    }
  }
  if (wanted) {
    auto [w, cancel] = platform::WithTimeout(ctx, t_.onWait);
    auto came = rm.WaitPower(w, true);
    cancel();
    if (!came) {
      return Fail(platform::Wrapf(came.error(), "pressed power, but {} didn't say it's on after {}: {}", cfg_.Name,
                                  seconds(t_.onWait), came.error().Text()));
    }
  } else {
    // If the set isn't off after t_.offWait, the key is pressed once more, and the wait below has
    // the rest of the request's time.
    auto [w, cancel] = platform::WithTimeout(ctx, t_.offWait);
    auto went = rm.WaitPower(w, false);
    cancel();
    if (went) return {};
    if (auto k = rm.Key(kKeyPower, kDirectionShort); !k) return k;
  }
  if (auto r = rm.WaitPower(ctx, wanted); !r) {
    return Fail(platform::Wrapf(r.error(), "pressed power, but {} didn't turn {}: {}", cfg_.Name,
                                wanted ? "on" : "off", r.error().Text()));
  }
  if (wanted && cfg_.OnInput != "none") {
    // Stays 0, the first input, when OnInput is empty. Identifiers count from 1: with the default
    // inputs, "prime" is at 1 and shown as 2.
    std::size_t at = 0;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      if (inputs_[i].ID == cfg_.OnInput) at = i;
    }
    if (Shown) Shown->ActiveIdentifier->Update(static_cast<std::int64_t>(at + 1));
    return open(ctx, rm, inputs_[at]);
  }
  return {};
}

// A link wins over keys. Otherwise "home", "down*2" presses home, down, down, with a pause after
// each press, the last included; home has a pause of its own.
Result<void> TV::open(const Context& ctx, androidtv::Remote& rm, const Input& in) {
  if (!in.Link.empty()) return rm.Launch(in.Link);
  for (const std::string& entry : in.Keys) {
    auto k = parseKey(entry);
    if (!k) return Fail(k.error());
    for (int i = 0; i < k->second; ++i) {
      if (auto r = rm.Key(k->first, kDirectionShort); !r) return r;
      if (auto s = clock_.Sleep(ctx, k->first == kKeyHome ? t_.homePause : t_.keyPause); !s) return s;
    }
  }
  return {};
}

void TV::powerWorker() {
  for (;;) {
    bool on = false;
    {
      std::lock_guard lk(pmu_);
      // Checked and busy_ cleared under one lock, so a Power call either leaves its wish to this
      // worker or finds busy_ false and starts another.
      if (!pending_) {
        busy_ = false;
        return;
      }
      on = wantOn_;
      pending_ = false;
    }
    const auto began = clock_.Now();
    auto r = relay(on, std::chrono::milliseconds(0),
                   [this, on](const Context& ctx, androidtv::Remote& rm) { return setPower(ctx, rm, on); });
    if (r) {
      logf_(fmt::format("androidtv: {} {} in {}", cfg_.Name, on ? "on" : "off",
                        seconds(clock_.Now() - began)));
    }
  }
}

// Keeps only the latest wish: off, on, off during a running switch lead to one further run, for
// off. Success means accepted; a later failure is only logged.
Result<void> TV::Power(bool on) {
  {
    std::lock_guard lk(pmu_);
    wantOn_ = on;
    pending_ = true;
    if (busy_) return {};
    busy_ = true;
  }
  // Without this reset busy_ would stay true and later calls would wait for a worker that doesn't
  // exist.
  if (!later([this] { powerWorker(); })) {
    std::lock_guard lk(pmu_);
    pending_ = false;
    busy_ = false;
  }
  return {};
}

// An unknown ID is ignored with success. The set is shown as on at once, before the task has
// reached it; the task switches it on if need be and then opens its own copy of the input.
Result<void> TV::Select(const television::Input& input) {
  const Input* chosen = nullptr;
  for (const Input& in : inputs_) {
    if (in.ID == input.ID) chosen = &in;
  }
  if (chosen == nullptr) return {};
  if (Shown) Shown->Active->Update(std::int64_t{1});
  (void)later([this, in = *chosen] {
    (void)relay(true, std::chrono::milliseconds(0), [this, &in](const Context& ctx, androidtv::Remote& rm) {
      if (auto r = setPower(ctx, rm, true); !r) return r;
      return open(ctx, rm, in);
    });
  });
  return {};
}

// Doesn't wake the set, and waits at most t_.keyTurn for its turn, so presses don't pile up behind
// a slow switch-on.
Result<void> TV::press(std::uint32_t code) {
  return relay(false, t_.keyTurn,
               [code](const Context&, androidtv::Remote& rm) { return rm.Key(code, kDirectionShort); });
}

Result<void> TV::Key(std::int64_t key) {
  const auto code = keyCodeOf(key);
  if (!code) return {};
  return press(*code);
}

// The wanted state is ignored: both mute and unmute send the same key.
Result<void> TV::Mute(bool) { return press(kKeyVolumeMute); }

Result<void> TV::VolumeStep(bool up) { return press(up ? kKeyVolumeUp : kKeyVolumeDown); }

Result<void> TV::PowerMode() { return press(kKeySettings); }

// An unreachable set is normal, shown as off and returned as success; only a refusal for good is
// an error. Without its turn the poll changes nothing.
Result<void> TV::Poll(const Context& ctx) {
  auto idle = [this] {
    bool changing = false;
    {
      std::lock_guard lk(pmu_);
      changing = busy_;
    }
    // During a power request or boot the set may still say it is off, so showing that would undo
    // the state the user has just asked for.
    if (!changing && !starting() && Shown) Shown->ShowActive(false);
  };
  if (!turn_.Send(ctx, true)) return {};
  auto rm = attempt(ctx);
  (void)turn_.TryRecv();
  if (!rm) {
    if (refusedForGood(rm.error())) return Fail(rm.error());
    idle();
    return {};
  }
  auto on = (*rm)->Power(ctx);
  if (!on) {
    // Dropped so that the next poll connects anew rather than reusing a connection that doesn't
    // answer.
    Close();
    idle();
    return {};
  }
  if (*on) {
    if (Shown) Shown->ShowActive(true);
  } else {
    idle();
  }
  // An app that belongs to no input leaves the shown input as it was.
  if (const std::string app = (*rm)->App(); !app.empty() && Shown) {
    for (const Input& in : inputs_) {
      if (in.Package == app) Shown->ShowInput(in.ID);
    }
  }
  return {};
}

// Polls until ctx ends. Clearing stopping_ at the start lets it be run again after a stop.
void TV::Run(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    ctx_ = ctx;
    stopping_ = false;
  }
  for (;;) {
    auto [pctx, cancel] = platform::WithTimeout(ctx, t_.poll);
    auto r = Poll(pctx);
    cancel();
    if (Report && !ctx.Done()) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    const platform::Clock::Timer tick = clock_.AfterFunc(t_.every, [this] { (void)events_.TrySend(Event::kTick); });
    auto ev = events_.Recv(ctx);
    if (!ev) break;
    // After a command or a lost connection the set gets t_.after to settle; a change or a tick is
    // polled at once.
    if ((*ev == Event::kPoke || *ev == Event::kEnded) && !clock_.Sleep(ctx, t_.after)) break;
  }
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  // Closed before the wait, so that tasks still using the connection can end.
  Close();
  work_.Wait();
  Close();
}

// Builds the accessory from the TV's own input list, in the same order, which setPower relies on
// when it shows index plus one.
Result<std::shared_ptr<TV>> NewTV(bridge::IDs& ids, platform::LogFunc logf, Config cfg, Timing t) {
  if (cfg.Name.empty()) cfg.Name = "TV";
  // cfg is copied, not moved, since its name and ID are needed below. Shown is set only after the
  // build, hence the tests for it in the methods.
  auto tv = std::make_shared<TV>(std::move(logf), cfg, t);
  std::vector<television::Input> shown;
  for (const Input& in : tv->Inputs()) {
    shown.push_back({in.ID, in.Label.empty() ? in.ID : in.Label, television::kApplication});
  }
  auto built = television::Build(ids,
                                 {.Key = AccessoryKey(cfg.ID),
                                  .Driver = "androidtv",
                                  .Name = cfg.Name,
                                  .Maker = "Android TV",
                                  .Model = "Android TV Remote",
                                  .Serial = cfg.ID,
                                  .Firmware = "1.0.0",
                                  .Inputs = std::move(shown),
                                  // Any key is accepted: those without a code do nothing.
                                  .Keys = {},
                                  .Active = 0,
                                  .Speaker = television::SpeakerKind::kRelative,
                                  .Numbering = television::kRemoteLayout},
                                 tv);
  if (!built) return Fail(built.error());
  tv->Shown = *built;
  tv->Accessory = (*built)->Accessory;
  return tv;
}

}  // namespace brivanta::drivers::androidtv
