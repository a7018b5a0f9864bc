/*
 * Keeps one sound machine's characteristics in step with its cloud shadow over a single MQTT link.
 * NewDevice builds the services and binds their write handlers, and Run then opens one session
 * after another. Messages come in through the session's read loop to Apply, which merges them into
 * doc_, decodes that to state_ and sets the characteristics. Home's writes go out through publish
 * as desired changes and leave state_ alone; it moves when the shadow reports back. conn_ is where
 * the two directions meet, so a write outside a session fails.
 */
#include "internal/drivers/hatch/hap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/drivers/hatch/presign.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "pellow/hap/value.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/task_group.h"

namespace brivanta::drivers::hatch {

using nlohmann::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;
namespace hap = pellow::hap;

namespace {

constexpr auto kDialLimit = std::chrono::seconds(20);
constexpr auto kRoutineLimit = std::chrono::seconds(15);
constexpr auto kFirstRetry = std::chrono::seconds(5);
constexpr auto kLongestRetry = std::chrono::minutes(5);
// A session that lasted longer than this sends the retry delay back to kFirstRetry.
constexpr auto kLongSession = std::chrono::minutes(2);

// Home's written value as the handler's kind; any other counts as false or 0.
bool writtenBool(const hap::Value& v) {
  const bool* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}
std::int64_t writtenInt(const hap::Value& v) {
  const std::int64_t* i = std::get_if<std::int64_t>(&v);
  return i != nullptr ? *i : 0;
}
double writtenReal(const hap::Value& v) {
  const double* d = std::get_if<double>(&v);
  return d != nullptr ? *d : 0;
}

// "brivanta-" and 16 lower-case hex digits, new for every session.
Result<std::string> sessionClientID() {
  std::array<std::uint8_t, 8> b{};
  if (auto r = platform::SecureRandom(b); !r) return Fail(r.error());
  std::string id = "brivanta-";
  // The zero padding keeps the length fixed: byte 0x0a adds "0a", not "a".
  for (std::uint8_t x : b) id += fmt::format("{:02x}", x);
  return id;
}

// Wraps the HAP status so that the handler's error carries both a readable text and the code Home
// is answered with.
platform::Error unreachable(std::string text) {
  return platform::Wrapf(hap::Status{hap::kUnableToCommunicate}, "{}", text);
}

}  // namespace

// IsRestPlus reads the member info_, not the moved-from parameter, so info_ must stay declared
// before restPlus_. A null logf becomes a function that does nothing, so logf_ can be called
// without a check. clock_ is a reference: a clock passed in must outlive the device.
Device::Device(std::shared_ptr<Client> c, DeviceInfo info, platform::LogFunc logf, platform::Clock* clock)
    : c_(std::move(c)),
      info_(std::move(info)),
      restPlus_(IsRestPlus(info_)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock != nullptr ? *clock : platform::SystemClock()) {}

std::string Device::topic(std::string_view suffix) const { return ShadowTopic(info_.Thing, suffix); }

void Device::report(const std::optional<platform::Error>& e) {
  if (Report) Report(e);
}

// Callers must not hold mu_, which is not recursive and is taken here for the whole send. A
// missing connection is refused without a log line, while a failed send is logged too. conn_ stays
// set after a failed send; clearing it is left to the session.
Result<void> Device::publish(const json& change) {
  std::lock_guard lk(mu_);
  if (!conn_) return Fail(unreachable(fmt::format("hatch: {}: not connected", info_.Name)));
  const auto body = Desired(change);
  if (auto r = conn_->Publish(topic("update"), body); !r) {
    logf_(fmt::format("hatch: {}: {}", info_.Name, r.error().Text()));
    return Fail(unreachable(fmt::format("hatch: {}: {}", info_.Name, r.error().Text())));
  }
  return {};
}

Result<void> Device::setSound(bool on) {
  std::int64_t track = 0;
  {
    std::lock_guard lk(mu_);
    track = track_;
  }
  // On sends the power as well as the track, off only track 0, so muting doesn't switch the light
  // off. If the shadow last reported track 7, on sends isPowered true and t 7.
  if (on) return publish({{"isPowered", true}, {"a", {{"t", track}}}});
  return publish({{"a", {{"t", 0}}}});
}

Result<void> Device::setBrightness(std::int64_t percent) {
  State st;
  double h = 0, s = 0;
  {
    std::lock_guard lk(mu_);
    st = state_;
    h = hueSeen_;
    s = satSeen_;
  }
  json c = {{"i", toDevice(static_cast<double>(percent))}};
  // With a black colour, intensity alone has nothing to light, so the remembered hue and
  // saturation go along. After a reported red and then black, 40 % sends i 26214 with r 65535, g
  // 0, b 0. With nothing remembered, 0 and 0 give white.
  if (st.C.R == 0 && st.C.G == 0 && st.C.B == 0 && !st.C.Rainbow && !st.C.White) {
    const auto [r, g, b] = HSVToRGB(h, s);
    c["r"] = r;
    c["g"] = g;
    c["b"] = b;
    c["R"] = false;
    c["W"] = false;
  }
  return publish({{"c", c}});
}

// Home writes hue and saturation separately, but the device takes a whole RGB colour. Each write
// therefore stores its own half and sends the colour made from both: hue 120 while the remembered
// saturation is 0 still sends white. The stored half is kept even if the send fails.
Result<void> Device::setColor(std::optional<double> hue, std::optional<double> sat) {
  int bright = 0;
  double h = 0, s = 0;
  {
    std::lock_guard lk(mu_);
    if (hue) hueSeen_ = *hue;
    if (sat) satSeen_ = *sat;
    bright = state_.Brightness();
    h = hueSeen_;
    s = satSeen_;
  }
  const auto [r, g, b] = HSVToRGB(h, s);
  // A colour picked while the brightness is 0 would stay dark, so it is sent at full intensity.
  if (bright == 0) bright = 100;
  bright = std::clamp(bright, 0, 100);
  return publish({{"c", {{"r", r}, {"g", g}, {"b", b}, {"R", false}, {"W", false}, {"i", toDevice(bright)}}}});
}

Result<void> Device::setRoutine(bool on) {
  if (!on) return publish({{"current", {{"playing", "none"}, {"step", 0}, {"srId", 0}, {"paused", false}}}});
  // Its own limit: Home's write has none, and the session's life is not this.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kRoutineLimit);
  // Fetched afresh for each start and without mu_, so incoming messages and pings carry on while
  // the cloud answers.
  auto routines = c_->Routines(ctx, info_.MAC);
  cancel();
  if (!routines) {
    logf_(fmt::format("hatch: {}: {}", info_.Name, routines.error().Text()));
    return Fail(unreachable(fmt::format("hatch: {}: {}", info_.Name, routines.error().Text())));
  }
  if (routines->empty()) {
    logf_(fmt::format("hatch: {}: no touch-ring routines; make a favourite in the Hatch app", info_.Name));
    return Fail(platform::Wrapf(hap::Status{hap::kInvalidValue}, "hatch: {}: no touch-ring routines", info_.Name));
  }
  // The list is in display order, so the front is the routine shown first: with ID 9 at order 2
  // and ID 8 at order 1, srId is 8.
  return publish({{"current",
                   {{"playing", "routine"}, {"step", 1}, {"srId", routines->front().ID}, {"paused", false}}}});
}

// Payloads without an object at state.reported are ignored, among them those that hold only
// "desired". The document and remembered values change under mu_; the characteristics are set from
// local copies after it is released.
void Device::Apply(std::string_view topicName, std::span<const std::uint8_t> payload) {
  const json msg = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (!msg.is_object()) return;
  const auto st = msg.find("state");
  if (st == msg.end() || !st->is_object()) return;
  const auto rep = st->find("reported");
  if (rep == st->end() || !rep->is_object()) return;

  State now;
  int h = 0, s = 0;
  {
    std::lock_guard lk(mu_);
    // This topic carries the whole document. Starting from empty drops members that only earlier
    // messages held, while an update's fragment merges into what is there.
    if (topicName.ends_with("/get/accepted")) doc_ = json::object();
    Merge(doc_, *rep);
    auto decoded = Decode(doc_);
    // The merged document is kept even when it doesn't decode. One member of the wrong kind thus
    // holds back later fragments too, and state_ keeps its last good value meanwhile.
    if (!decoded) return;
    now = *decoded;
    state_ = now;
    // Track 0 means silence, so it is not remembered; setSound needs the last track that played.
    if (now.A.T != 0) track_ = now.A.T;
    std::tie(h, s) = RGBToHS(now.C.R, now.C.G, now.C.B);
    // Black has no hue of its own. Home is shown 0 and 0 for it, but the remembered colour
    // survives for setBrightness.
    if (now.C.R != 0 || now.C.G != 0 || now.C.B != 0) {
      hueSeen_ = h;
      satSeen_ = s;
    }
  }
  if (restPlus_) {
    const bool soundOn = now.IsPowered && now.A.T != 0;
    lightOn_->SetValue(now.IsPowered);
    brightness_->SetValue(now.Brightness());
    hue_->SetValue(static_cast<double>(h));
    sat_->SetValue(static_cast<double>(s));
    soundOn_->SetValue(soundOn);
    mute_->SetValue(!soundOn);
    volume_->SetValue(toPercent(now.A.V));
  } else {
    // Any other value counts as on, "remote" included. The remaining characteristics are null for
    // this product, so they must not be touched here.
    soundOn_->SetValue(!now.Current.Playing.empty() && now.Current.Playing != "none");
  }
}

// Runs one connection from sign-in to close and blocks until it ends. Success means that it ended
// without anything to report; Run pauses before the next one either way.
Result<void> Device::session(const platform::Context& ctx) {
  auto tok = c_->Token(ctx);
  if (!tok) return Fail(tok.error());
  auto creds = c_->Credentials(ctx, *tok);
  if (!creds) return Fail(creds.error());
  std::string_view host = tok->Endpoint;
  if (host.starts_with("https://")) host.remove_prefix(8);
  // The address is a signed credential: it lives in this scope alone.
  Result<std::unique_ptr<Transport>> t = Fail("hatch: could not reach AWS IoT");
  {
    const std::string url = PresignMQTT(host, tok->Region, clock_.Wall(), creds->AccessKeyID, creds->SecretKey,
                                        creds->SessionToken);
    auto [dctx, dcancel] = platform::WithTimeout(ctx, kDialLimit);
    t = Dial(dctx, url);
    dcancel();
  }
  if (!t) return Fail("hatch: could not reach AWS IoT");

  auto m = std::make_shared<MQTT>(std::move(*t), &clock_);
  auto [sctx, scancel] = platform::WithCancel(ctx);
  platform::Clock::Timer life = clock_.AfterFunc(Session, scancel);
  // Ending the session's context closes the transport, which ends any read,
  // the CONNECT's included.
  const std::uint64_t closer = sctx.OnDone([m] { (void)m->Close(); });
  // Set before the cancel, so that the read loop can tell a quiet link from a session that reached
  // its life: both end its read the same way.
  std::atomic<bool> quiet{false};
  platform::TaskGroup tasks;
  // Every return from here on must go through finish, since the keep-alive task holds references
  // to sctx and quiet. The cancel comes first, because it wakes that task and lets Wait return.
  // Never call it with mu_ held: the task may be waiting for mu_ to ping, and finish locks it as
  // well.
  auto finish = [&](Result<void> r) -> Result<void> {
    scancel();
    tasks.Wait();
    life.Stop();
    sctx.StopCallback(closer);
    {
      std::lock_guard lk(mu_);
      if (conn_ == m) conn_.reset();
    }
    return r;
  };

  auto id = sessionClientID();
  if (!id) return finish(Fail(id.error()));
  if (auto r = m->Connect(*id, std::chrono::seconds(60), kConnectLimit); !r) return finish(Fail(r.error()));
  // Subscribing comes before the ask below, or the answer on get/accepted could be missed.
  if (auto r = m->Subscribe({topic("get/accepted"), topic("update/accepted")}); !r) return finish(Fail(r.error()));
  Result<void> asked;
  {
    std::lock_guard lk(mu_);
    // Connect and Subscribe needed no lock, as no other task could reach the link yet. From here
    // Home's writes can, and the ask goes out under the same lock, ahead of them.
    conn_ = m;
    static constexpr std::uint8_t kAll[] = {'{', '}'};
    asked = m->Publish(topic("get"), kAll);
    if (!asked) conn_.reset();
  }
  // Out of the lock: finish takes it.
  if (!asked) return finish(asked);

  (void)tasks.Go("hatch keep-alive", [this, m, &sctx, &quiet, cancel = scancel] {
    for (;;) {
      if (!clock_.Sleep(sctx, Ping)) return;
      // With Ping at 30 s the limit is 75 s. If nothing arrives, the ticks at 30 and 60 s still
      // send a ping and the one at 90 s ends the session.
      if (clock_.Wall() - m->LastRead() > 5 * Ping / 2) {
        quiet.store(true);
        cancel();
        return;
      }
      std::lock_guard lk(mu_);
      if (auto r = m->Ping(); !r) {
        cancel();
        return;
      }
    }
  });

  platform::Error why("hatch: mqtt: closed");
  for (;;) {
    auto next = m->Next();
    if (!next) {
      why = next.error();
      break;
    }
    Apply(next->first, next->second);
    // Any message proves the link works, even one that Apply ignored.
    Accessory->SetReachable(true);
    report(std::nullopt);
  }
  if (quiet.load() && !ctx.Done()) {
    Accessory->SetReachable(false);
    return finish(Fail("hatch: AWS IoT went quiet"));
  }
  // A session ended by its life timer comes here. It returns success and leaves the accessory
  // reachable, so Home shows no gap during the short pause.
  if (sctx.Done() && !ctx.Done()) return finish({});
  Accessory->SetReachable(false);
  return finish(Fail(why));
}

void Device::Run(const platform::Context& ctx) {
  platform::Clock::Duration delay = kFirstRetry;
  while (!ctx.Done()) {
    const auto start = clock_.Now();
    auto r = session(ctx);
    // Once ctx has ended, the session's result is dropped, so stopping is neither reported nor
    // logged.
    if (ctx.Done()) return;
    if (!r) {
      report(r.error());
      logf_(fmt::format("hatch: {}: {}", info_.Name, r.error().Text()));
    }
    // Short sessions are followed by waits of 5, 10, 20, 40, 80, 160 and then 300 s, where
    // doubling would give 320. After a long one the wait is 5 s again and the next delay 10 s.
    const platform::Clock::Duration wait = clock_.Now() - start > kLongSession ? kFirstRetry : delay;
    if (!clock_.Sleep(ctx, wait)) return;
    delay = std::min<platform::Clock::Duration>(2 * wait, kLongestRetry);
  }
}

Result<std::shared_ptr<Device>> NewDevice(std::shared_ptr<Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                          const DeviceInfo& info, platform::Clock* clock) {
  // Built from the ID, not the name, so renaming the machine keeps the key under which its
  // accessory and blocks are numbered.
  const std::string key = fmt::format("hatch:{}", info.ID);
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  // Copied before c is moved into the device; the dialer keeps its own copy.
  const std::string roots = c->RootsPEM;
  auto d = std::make_shared<Device>(std::move(c), info, std::move(logf), clock);
  d->Dial = [roots](const platform::Context& ctx, std::string_view url) { return DialWS(ctx, url, roots); };
  std::string name = platform::TrimSpace(info.Name);
  if (name.empty()) name = "Hatch";
  auto inf = hap::NewInfo({.Name = name,
                           .Manufacturer = "Hatch",
                           .Model = d->restPlus_ ? std::string("Rest+") : "Rest " + info.Product,
                           .Serial = info.MAC.empty() ? std::to_string(info.ID) : info.MAC,
                           .Firmware = "1.0",
                           .Identify = nullptr});
  bridge::NumberInfo(*inf);
  d->Accessory = std::make_shared<hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(inf)};
  // Takes the service's number block by name and numbers the characteristics by their position in
  // chars. With block 16 the light's five get 17 to 21, so reordering them or inserting one
  // changes their IIDs.
  auto add = [&](const char* type, const char* block, bool primary,
                 std::vector<std::shared_ptr<hap::Characteristic>> chars) -> Result<void> {
    auto b = ids.Block(key, block);
    if (!b) return Fail(b.error());
    auto s = std::make_shared<hap::Service>();
    s->Type = type;
    s->Primary = primary;
    s->Chars = std::move(chars);
    bridge::NumberInBlock(*s, *b);
    d->Accessory->Services.push_back(std::move(s));
    return {};
  };
  // The device owns the characteristics and they own these handlers, so a shared pointer here
  // would form a cycle and the device would never be freed.
  const std::weak_ptr<Device> weak = d;
  // A write to a device that is gone: the bridge is stopping.
  auto handler = [weak](std::function<Result<void>(Device&, const hap::Value&)> f) {
    return [weak, f = std::move(f)](const hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail(unreachable("hatch: the device is stopped"));
      return f(*dev, v);
    };
  };
  d->soundOn_ = hap::On();
  if (d->restPlus_) {
    d->lightOn_ = hap::On();
    d->brightness_ = hap::Brightness();
    d->hue_ = hap::Hue();
    d->sat_ = hap::Saturation();
    d->mute_ = hap::Mute();
    d->volume_ = hap::Volume();
    d->lightOn_->OnWrite =
        handler([](Device& dev, const hap::Value& v) { return dev.publish({{"isPowered", writtenBool(v)}}); });
    d->brightness_->OnWrite =
        handler([](Device& dev, const hap::Value& v) { return dev.setBrightness(writtenInt(v)); });
    d->hue_->OnWrite =
        handler([](Device& dev, const hap::Value& v) { return dev.setColor(writtenReal(v), std::nullopt); });
    d->sat_->OnWrite =
        handler([](Device& dev, const hap::Value& v) { return dev.setColor(std::nullopt, writtenReal(v)); });
    d->soundOn_->OnWrite = handler([](Device& dev, const hap::Value& v) { return dev.setSound(writtenBool(v)); });
    // Mute is the sound switch inverted: unmuting sends the same change as switching the sound on.
    d->mute_->OnWrite = handler([](Device& dev, const hap::Value& v) { return dev.setSound(!writtenBool(v)); });
    d->volume_->OnWrite = handler([](Device& dev, const hap::Value& v) {
      return dev.publish({{"a", {{"v", toDevice(static_cast<double>(writtenInt(v)))}}}});
    });
    if (auto r = add("43", "light", true, {hap::Name(name), d->lightOn_, d->brightness_, d->hue_, d->sat_}); !r) {
      return Fail(r.error());
    }
    if (auto r = add("49", "sound", false, {hap::Name(name + " Sound"), d->soundOn_}); !r) return Fail(r.error());
    if (auto r = add("113", "speaker", false, {hap::Name(name + " Volume"), d->mute_, d->volume_}); !r) {
      return Fail(r.error());
    }
  } else {
    d->soundOn_->OnWrite = handler([](Device& dev, const hap::Value& v) { return dev.setRoutine(writtenBool(v)); });
    if (auto r = add("49", "sound", true, {hap::Name(name), d->soundOn_}); !r) return Fail(r.error());
  }
  return d;
}

}  // namespace brivanta::drivers::hatch
