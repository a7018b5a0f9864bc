/*
 * Drives the controller through its public surface: Base64 bodies built here go into the control
 * point's write handler, and results are read back from Apply, Saved, the log, the characteristics
 * and recorded events. A fake clock moves schedule time, while the loop runs on a real thread, so
 * tests wait for an applied value or a log line before they check what the loop did. Light bundles
 * all this, and its helpers keep clock and loop in step.
 */
#include "pellow/adaptive/controller.h"

#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace pellow::adaptive {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::testing::FakeClock;
using tlv8::Item;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kBri = 19, kCT = 20;

// The wall time the tests' clocks start at.
const platform::Clock::WallTime kStart{std::chrono::seconds(1'800'000'000)};

// Records the events the characteristics would send.
class Sink final : public hap::EventSink {
 public:
  // Both kinds of notification land in one list: this one with the value the characteristic holds
  // now, the other with the value it was given.
  void notify(hap::Characteristic& c, const hap::conn*) override { add(c.Type, c.Value()); }
  void notifyValue(hap::Characteristic& c, const hap::conn*, hap::Value v, bool) override { add(c.Type, v); }
  std::vector<hap::Value> Of(const std::string& type) {
    // Events come from the loop's thread as well as the test's, so the list is locked and handed
    // out as a copy.
    std::lock_guard lk(mu_);
    std::vector<hap::Value> out;
    for (const auto& [t, v] : events_) {
      if (t == type) out.push_back(v);
    }
    return out;
  }

 private:
  void add(const std::string& t, hap::Value v) {
    std::lock_guard lk(mu_);
    events_.emplace_back(t, std::move(v));
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, hap::Value>> events_;
};

// Encodes the float's 32 bits lowest byte first: 200 is 0x43480000 and becomes 00 00 48 43.
Item Float(std::uint8_t t, float f) {
  const auto b = std::bit_cast<std::uint32_t>(f);
  return Item{t, {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b >> 16),
                  static_cast<std::uint8_t>(b >> 24)}};
}

// transition is the time taken to move to this point from the one before, so on the first point it
// delays the start of the curve.
struct CurvePoint {
  float mired = 0, factor = 0;
  Duration transition{0}, hold{0};
};

// The default moves from 200 to 400 mired in an hour, about 3.3 a minute. Factor 0 keeps
// brightness out of the result, so tests that are not about it need not set one.
struct Cfg {
  std::uint64_t iid = kCT, adjust = kBri;
  std::vector<CurvePoint> curve = {{200, 0, 0ms, 0ms}, {400, 0, 1h, 0ms}};
  std::uint32_t minB = 0, maxB = 100;
  Duration update = 60s, notify = 600s;
};

std::uint64_t Ms(Duration d) { return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// A transition-control write body with an update request, as Home sends it,
// in Base64.
std::string UpdateBody(const Cfg& c) {
  std::vector<Item> curve;
  for (std::size_t k = 0; k < c.curve.size(); ++k) {
    // TLV8 joins neighbouring items of the same type, so an empty item of another type has to
    // separate two points.
    if (k > 0) curve.push_back(Item{0, {}});
    // A point's hold travels in the item of the point after it; the first item therefore carries
    // 0, and the last point's hold is not sent.
    const Duration prevHold = k == 0 ? 0ms : c.curve[k - 1].hold;
    curve.push_back(Item{1, tlv8::Encode({Float(1, c.curve[k].factor), Float(2, c.curve[k].mired),
                                          tlv8::Uint(3, Ms(c.curve[k].transition)), tlv8::Uint(4, Ms(prevHold))})});
  }
  curve.push_back(tlv8::Uint(2, c.adjust));
  curve.push_back(Item{3, tlv8::Encode({tlv8::Uint(1, c.minB), tlv8::Uint(2, c.maxB)})});
  const Bytes params = tlv8::Encode({tlv8::Bytes(1, Bytes{0xab}), tlv8::Bytes(2, Bytes{0, 1, 2, 3, 4, 5, 6, 7})});
  // Type 3 is 1 here and 0 in SwitchOffBody, which also leaves out the curve and the intervals.
  const Bytes config = tlv8::Encode({tlv8::Uint(1, c.iid), Item{2, params}, tlv8::Byte(3, 1), Item{5, tlv8::Encode(curve)},
                                     tlv8::Uint(6, Ms(c.update)), tlv8::Uint(8, Ms(c.notify))});
  return platform::json::Base64(tlv8::Encode({Item{2, tlv8::Encode({Item{1, config}})}}));
}

std::string SwitchOffBody(std::uint64_t iid = kCT) {
  const Bytes config = tlv8::Encode({tlv8::Uint(1, iid), tlv8::Byte(3, 0)});
  return platform::json::Base64(tlv8::Encode({Item{2, tlv8::Encode({Item{1, config}})}}));
}

// Uses outer type 1, the read request, where the two bodies above use type 2, the update request.
std::string ReadBody(std::uint64_t iid) {
  return platform::json::Base64(tlv8::Encode({Item{1, tlv8::Encode({tlv8::Uint(1, iid)})}}));
}

// Gives empty bytes for an input of another kind as well.
Bytes Decoded(const hap::Input& in) {
  const auto* b = std::get_if<std::vector<std::uint8_t>>(&in.Get());
  return b != nullptr ? *b : Bytes{};
}

// -1 marks a value that is not an integer; no test expects it as a real value.
std::int64_t IntOf(const hap::Value& v) {
  const auto* i = std::get_if<std::int64_t>(&v);
  return i != nullptr ? *i : -1;
}

// A light's brightness and colour temperature with a controller on them,
// its callbacks recorded, and its loop running once Start is called.
class Light {
 public:
  explicit Light(FakeClock& clock, std::int64_t ctMin = 140, std::int64_t ctMax = 500) {
    bri = hap::Brightness();
    bri->IID = kBri;
    ct = hap::ColorTemperature(ctMin, ctMax);
    ct->IID = kCT;
    al = Controller::New(bri, ct, &clock);
    al->Supported->IID = 21;
    al->Control->IID = 22;
    al->Count->IID = 23;
    // Only these two report to the sink, so it sees colour-temperature and count events and none
    // for brightness.
    for (const auto& c : {ct, al->Count}) c->bind(&sink, 1);
    // Called on the loop's thread, so it must not block: TrySend drops the value when the channel
    // is full.
    al->Apply = [this](std::int64_t m) { (void)applied.TrySend(m); };
    al->Saved = [this](std::optional<std::string> r) {
      std::lock_guard lk(mu);
      saved.push_back(std::move(r));
    };
    al->Logf = [this](std::string_view l) {
      std::lock_guard lk(mu);
      lines.emplace_back(l);
    };
  }
  ~Light() {
    // Must come before the join: Run returns only when ctx has ended, and otherwise the next line
    // would wait for ever.
    cancel();
    // Assigning an empty jthread joins the old one, so the loop is gone before the members it uses
    // are destroyed.
    task = {};
  }
  void Start() {
    task = platform::Go("adaptive test", [this] { al->Run(ctx); });
  }
  // Starts the loop with a schedule already installed: its first tick, and
  // the tick of the wake-up the installation left, give the same value.
  std::int64_t StartSettled() {
    Start();
    const std::int64_t first = NextApplied();
    // Taking the second value too uses up the pending wake-up, which TickAfter requires.
    EXPECT_EQ(NextApplied(), first);
    return first;
  }
  // The value of the next tick that found one.
  std::int64_t NextApplied() {
    auto [wctx, stop] = platform::WithTimeout(Context::Background(), 20s);
    auto v = applied.Recv(wctx);
    EXPECT_TRUE(v.has_value()) << "no value applied";
    // Cannot be taken for a result, since applied values are clamped to the characteristic's
    // minimum, 140 by default.
    return v ? *v : -1;
  }
  // Moves the clock by d as time passes while the loop runs: each tick the
  // loop waits for comes at its own time, and the loop has taken it and
  // waits again before time moves on. Then asks for a tick at once.
  // Requires: the loop runs and has no wake-up pending.
  std::int64_t TickAfter(FakeClock& clock, Duration d) {
    // With a 60 s update interval and d of 30 minutes, the loop below makes 30 steps of 60 s. The
    // last lands exactly on end, and the step after it would go past end and stops the loop.
    const auto end = clock.Now() + std::chrono::duration_cast<platform::Clock::Duration>(d);
    for (;;) {
      // Once the loop has a timer again it has finished its tick, so its value is already in
      // applied.
      EXPECT_TRUE(clock.WaitForTimers(1)) << "the loop does not wait";
      const auto next = clock.NextIn();
      if (!next || clock.Now() + *next > end) break;
      clock.Advance(*next);
    }
    // Covers what is left when d is no multiple of the interval; the next timer lies past end, so
    // no tick falls due here.
    clock.Advance(end - clock.Now());
    // Throws away the values of the ticks on the way, so that the one returned belongs to the
    // wake-up below, at time end.
    while (applied.TryRecv()) {
    }
    al->Changed();
    return NextApplied();
  }
  platform::Result<hap::Input> Write(const hap::Value& v) { return al->Control->OnWriteValue(v); }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<std::optional<std::string>> Saved() {
    std::lock_guard lk(mu);
    return saved;
  }
  // Waits until the log has n lines.
  bool WaitLines(std::size_t n) {
    // Polls in real time, for up to 2000 × 10 ms = 20 s, because the log lines come from the
    // loop's thread.
    for (int i = 0; i < 2000; ++i) {
      if (Lines().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  hap::CharPtr bri, ct;
  std::unique_ptr<Controller> al;
  Sink sink;
  // Room for the 30 values a 30-minute TickAfter at the default interval piles up before it drains
  // them.
  platform::Chan<std::int64_t> applied{64};
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::optional<std::string>> saved;
  std::pair<Context, platform::CancelFunc> run = platform::WithCancel(Context::Background());
  // ctx and cancel refer into run, so run has to be declared before them.
  Context& ctx = run.first;
  platform::CancelFunc& cancel = run.second;
  std::jthread task;
};

// Follows one schedule from the write to its natural end, checking at each stage what Home, the
// owner and the lamp would see.
TEST(Controller, ScheduleFromHomeFollowsTheCurveAndEnds) {
  FakeClock clock(kStart);
  Light l(clock);
  EXPECT_EQ(IntOf(l.al->Count->Value()), 0);
  auto reply = l.Write(UpdateBody({}));
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  // Parses the same body separately to get the expected answers, so the test does not spell out
  // reply bytes.
  auto req = ParseControl(*platform::json::FromBase64(UpdateBody({})));
  EXPECT_EQ(Decoded(*reply), req->Schedule->UpdateAnswer());
  EXPECT_TRUE(l.al->Active());
  EXPECT_EQ(IntOf(l.al->Count->Value()), 1);
  EXPECT_EQ(l.Lines(), std::vector<std::string>{"adaptive lighting: on"});
  ASSERT_EQ(l.Saved().size(), 1u);
  ASSERT_TRUE(l.Saved()[0].has_value());

  // 200 mired at the start, 300 half-way, 400 at the end of the move.
  EXPECT_EQ(l.StartSettled(), 200);
  EXPECT_EQ(l.TickAfter(clock, 30min), 300);
  EXPECT_EQ(IntOf(l.ct->Value()), 300);
  // Exactly one hour is still on the curve: the last point has a value at its own time.
  EXPECT_EQ(l.TickAfter(clock, 30min), 400);
  // The status gives the time since receipt.
  EXPECT_EQ(l.al->Control->OnRead().value().Get(), hap::Input(req->Schedule->Status(1h)).Get());

  // A moment later there is no value: adaptive lighting ends.
  clock.Advance(1ms);
  l.al->Changed();
  // The end runs on the loop's thread. "off" is logged after Count is set and the record cleared,
  // so with the third line there the checks below see the final state.
  ASSERT_TRUE(l.WaitLines(3));
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"adaptive lighting: on", "adaptive lighting: the schedule has ended",
                                                  "adaptive lighting: off"}));
  EXPECT_FALSE(l.al->Active());
  EXPECT_EQ(IntOf(l.al->Count->Value()), 0);
  EXPECT_EQ(l.Saved().back(), std::nullopt);
  EXPECT_TRUE(Decoded(l.al->Control->OnRead().value()).empty());
}

// Separates the two rates: Apply and the stored value follow each tick, events follow
// NotifyInterval and real changes.
TEST(Controller, EventsAreRateLimitedButEveryTickApplies) {
  FakeClock clock(kStart);
  Light l(clock);
  // 200 to 400 over 200 minutes: one mired a minute.
  Cfg c;
  c.curve = {{200, 0, 0ms, 0ms}, {400, 0, 200min, 0ms}};
  c.update = 1min;
  c.notify = 10min;
  ASSERT_TRUE(l.Write(UpdateBody(c)).has_value());
  EXPECT_EQ(l.StartSettled(), 200);  // the first value after a new schedule goes out at once
  // Each call causes two ticks at the same minute, the timed one and the requested one, and both
  // give the same value.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(l.TickAfter(clock, 1min), 200 + i);
  // Stored every tick, sent at 0 and 10 minutes.
  EXPECT_EQ(IntOf(l.ct->Value()), 210);
  // Minute 10 qualifies because the interval has passed in full: 600 s since the event at 0, and
  // 210 differs from 200.
  EXPECT_EQ(l.sink.Of("CE"), (std::vector<hap::Value>{std::int64_t{200}, std::int64_t{210}}));

  // Unchanged values go to the lamp but send nothing.
  EXPECT_EQ(l.TickAfter(clock, 0s), 210);
  EXPECT_EQ(l.sink.Of("CE").size(), 2u);

  // A new schedule whose first value equals the last one sent sends nothing
  // for it; with a notify interval of 0 every change goes out.
  c.curve = {{210, 0, 0ms, 0ms}, {410, 0, 200min, 0ms}};
  c.notify = 0s;
  ASSERT_TRUE(l.Write(UpdateBody(c)).has_value());
  // The loop is already running, so the write causes a single tick, not the two StartSettled
  // takes.
  EXPECT_EQ(l.NextApplied(), 210);
  EXPECT_EQ(l.sink.Of("CE").size(), 2u);
  EXPECT_EQ(l.TickAfter(clock, 1min), 211);
  EXPECT_EQ(l.TickAfter(clock, 1min), 212);
  // The two earlier events plus 211 and 212; the repeated tick in each minute adds none, as its
  // value equals the last one sent.
  EXPECT_EQ(l.sink.Of("CE").size(), 4u);
  EXPECT_EQ(l.Lines().back(), "adaptive lighting: Home renewed the schedule");
}

TEST(Controller, BrightnessAdjustsRoundingAndClamps) {
  struct Case {
    const char* name;
    float mired, factor;
    std::uint32_t minB, maxB;
    std::int64_t brightness;
    std::int64_t want;
  };
  // Brightness is first limited to minB..maxB, then multiplied by the factor and added: 200 + 1 ×
  // 90 = 290 and 200 + 1 × 10 = 210. The last two rows meet Light's default limits of 140 and 500.
  const Case cases[] = {
      {"brightness above the range adds the maximum", 200, 1, 10, 90, 100, 290},
      {"brightness below the range adds the minimum", 200, 1, 10, 90, 0, 210},
      {"153.5 rounds up", 153.5f, 0, 0, 100, 50, 154},
      {"153.49 rounds down", 153.49f, 0, 0, 100, 50, 153},
      {"below the characteristic's minimum", 120, 0, 0, 100, 50, 140},
      {"above the characteristic's maximum", 600, 0, 0, 100, 50, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kStart);
    Light l(clock);
    // Set before the write, so the first tick already works with it.
    l.bri->Update(c.brightness);
    Cfg cfg;
    // Both points are equal, which makes the curve flat and the result independent of time.
    cfg.curve = {{c.mired, c.factor, 0ms, 0ms}, {c.mired, c.factor, 1h, 0ms}};
    cfg.minB = c.minB;
    cfg.maxB = c.maxB;
    ASSERT_TRUE(l.Write(UpdateBody(cfg)).has_value());
    EXPECT_EQ(l.StartSettled(), c.want);
    EXPECT_EQ(IntOf(l.ct->Value()), c.want);
  }
}

TEST(Controller, KeptScheduleResumesAfterARestart) {
  FakeClock clock(kStart);
  std::string record;
  {
    // No Start needed: the write handler itself saves the record. The scope's end stands for the
    // program stopping.
    Light l(clock);
    ASSERT_TRUE(l.Write(UpdateBody({})).has_value());
    ASSERT_TRUE(l.Saved().at(0).has_value());
    record = *l.Saved()[0];
  }
  const auto rec = nlohmann::json::parse(record);
  EXPECT_EQ(rec.begin().key(), "control");
  // kStart's 1,800,000,000 seconds in milliseconds.
  EXPECT_EQ(rec["received_ms"], 1'800'000'000'000);

  // Twenty minutes later, on a new program's monotonic clock.
  clock.Advance(20min);
  Light l(clock);
  ASSERT_TRUE(l.al->Restore(record).has_value());
  EXPECT_TRUE(l.al->Active());
  EXPECT_EQ(IntOf(l.al->Count->Value()), 1);
  // Restoring neither logs nor saves, though it does set Count and leave a wake-up, which
  // StartSettled relies on.
  EXPECT_TRUE(l.Lines().empty());
  EXPECT_TRUE(l.Saved().empty());
  // 20 of 60 minutes are a third of the way: 200 + 66.7, applied as 267.
  EXPECT_NEAR(static_cast<double>(l.StartSettled()), 200 + 200.0 / 3, 1);
  // Ten more minutes make 30 since receipt, not 10 since the restore, hence the half-way value.
  EXPECT_EQ(l.TickAfter(clock, 10min), 300);

  struct Case {
    const char* name;
    std::string record;
    const char* err;
  };
  const auto control = [](const std::string& b64) { return R"({"control":")" + b64 + R"(","received_ms":1800000000000})"; };
  // The switch-off form has an update without a schedule and the read request has no update; both
  // give ErrNoSchedule. Without "control" the parser gets no bytes and refuses them.
  const Case cases[] = {
      {"ended", record, "adaptive: the kept schedule has ended"},  // 20 min + 1 h later
      {"switch-off form", control(SwitchOffBody()), "adaptive: no schedule kept"},
      {"read request only", control(ReadBody(kCT)), "adaptive: no schedule kept"},
      {"no control", R"({"received_ms":1})", "adaptive: malformed transition control"},
  };
  // Makes 80 minutes since receipt, past the curve's 60. The other rows fail before time is looked
  // at.
  clock.Advance(1h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Light fresh(clock);
    auto r = fresh.al->Restore(c.record);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_FALSE(fresh.al->Active());
  }
  Light fresh(clock);
  // Only the failure is checked, as the text comes from the JSON parser.
  EXPECT_FALSE(fresh.al->Restore("{not json").has_value());
}

// A curve has no value before its first point is reached, and the controller takes a missing value
// as the end wherever it meets one: in the loop and in Restore.
TEST(Controller, FirstPointNotYetReached) {
  FakeClock clock(kStart);
  Cfg c;
  c.curve = {{200, 0, 5min, 0ms}, {400, 0, 1h, 0ms}};
  Light l(clock);
  ASSERT_TRUE(l.Write(UpdateBody(c)).has_value());
  const std::string record = *l.Saved().at(0);
  // Two minutes in, with the first point due at five.
  clock.Advance(2min);
  l.Start();
  // The very first tick ends the schedule: "on" from the write, then "ended" and "off" from the
  // loop.
  ASSERT_TRUE(l.WaitLines(3));
  EXPECT_EQ(l.Lines()[1], "adaptive lighting: the schedule has ended");
  Light other(clock);
  auto r = other.al->Restore(record);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), ErrEnded));
}

TEST(Controller, RefusedWritesChangeNothing) {
  FakeClock clock(kStart);
  struct Case {
    const char* name;
    hap::Value value;
    bool logged;
  };
  Cfg otherAdjust;
  otherAdjust.adjust = 99;
  // Only what ParseControl refuses is logged. Bad Base64 fails before it, and a wrong IID after
  // it, both without a line. A value that is not a text reaches the parser as an empty body.
  const Case cases[] = {
      {"not a text", hap::Value(true), true},
      {"not Base64", hap::Value(std::string("***")), false},
      {"malformed body", hap::Value(std::string("AAA=")), true},
      {"configuration names the brightness", hap::Value(UpdateBody({.iid = kBri})), false},
      {"curve adjusted by another characteristic", hap::Value(UpdateBody(otherAdjust)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Light l(clock);
    auto r = l.Write(c.value);
    ASSERT_FALSE(r.has_value());
    // All refusals look the same to Home: one HAP status, whatever the cause.
    EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue);
    EXPECT_FALSE(l.al->Active());
    EXPECT_TRUE(l.Saved().empty());
    EXPECT_EQ(l.Lines().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(l.Lines()[0], "adaptive lighting: adaptive: malformed transition control");
    }
  }
}

// The loop is never started here, so replies, log lines and count events all come straight from
// the write handler and Disable.
TEST(Controller, ReadRequestsAndSwitchingOff) {
  FakeClock clock(kStart);
  Light l(clock);
  // Inactive: a read request gives an empty reply, the switch-off form 02 00
  // and no line.
  auto r = l.Write(ReadBody(kCT));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(Decoded(*r).empty());
  r = l.Write(SwitchOffBody());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Decoded(*r), (Bytes{0x02, 0x00}));
  EXPECT_TRUE(l.Lines().empty());

  ASSERT_TRUE(l.Write(UpdateBody({})).has_value());
  auto sched = ParseControl(*platform::json::FromBase64(UpdateBody({})))->Schedule;
  r = l.Write(ReadBody(kCT));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Decoded(*r), sched->ReadAnswer());
  // The IID is compared only while a schedule runs.
  r = l.Write(ReadBody(kBri));  // another IID than the running schedule's
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kInvalidValue);

  r = l.Write(SwitchOffBody());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Decoded(*r), (Bytes{0x02, 0x00}));
  EXPECT_FALSE(l.al->Active());
  EXPECT_EQ(l.Saved().back(), std::nullopt);
  l.al->Disable();  // already off: nothing more
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"adaptive lighting: on", "adaptive lighting: off"}));
  // One event each for on and off: neither the switch-off sent while inactive nor the repeated
  // Disable touches Count.
  EXPECT_EQ(l.sink.Of("24B"), (std::vector<hap::Value>{std::int64_t{1}, std::int64_t{0}}));
}

TEST(Controller, SupportedNamesTheIIDsAtReadTime) {
  FakeClock clock(kStart);
  Light l(clock);
  // Changed after the controller was made, so an answer prepared in New would still carry 19.
  l.bri->IID = 300;
  auto v = l.al->Supported->OnRead();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(Decoded(*v), Supported(300, kCT));
}

}  // namespace
}  // namespace pellow::adaptive
