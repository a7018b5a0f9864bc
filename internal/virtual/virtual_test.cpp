#include "internal/virtual/virtual.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <vector>

#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::virtualdev {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeClock;
using std::chrono::sys_seconds;

// Numbers handed out in order, as a bridge does; fail makes the next AID fail.
class fakeIDs final : public bridge::IDs {
 public:
  platform::Result<std::uint64_t> AID(std::string_view key) override {
    if (failAID) return platform::Fail("bridge: disk full");
    auto [it, added] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  platform::Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    if (block) return *block;
    auto& m = blocks[std::string(key)];
    auto [it, added] = m.try_emplace(std::string(name), m.size() + 1);
    return it->second;
  }
  std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
  platform::Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }

  bool failAID = false;
  std::optional<std::uint64_t> block;
  std::map<std::string, std::uint64_t> aids;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks;
};

// A Save that records every state and fails while told to.
struct savedStates {
  std::vector<State> got;
  bool fail = false;
  Persistence persistence(std::optional<State> restore = std::nullopt) {
    return {.Save =
                [this](const State& s) -> platform::Result<void> {
                  if (fail) return platform::Fail("write virtual-state.json: No space left on device");
                  got.push_back(s);
                  return {};
                },
            .Restore = restore};
  }
};

Config switchConfig(std::chrono::nanoseconds autoOff = 0s) {
  return {.ID = "a1", .Name = "Porch", .Kind = "switch", .AutoOff = autoOff, .Persistence = {}, .Clock = nullptr};
}

std::shared_ptr<pellow::hap::Characteristic> power(const Device& d) {
  return d.Accessory->Services.at(1)->Char("25");
}

bool isOn(const Device& d) { return std::get<bool>(power(d)->Value()); }

platform::Result<void> writeOn(const Device& d, const pellow::hap::Value& v) { return power(d)->OnWrite(v); }

std::int64_t statusOf(const platform::Result<void>& r) {
  return r ? pellow::hap::kSuccess : pellow::hap::toStatus(r.error()).Code;
}

TEST(VirtualConfig, Validate) {
  struct Case {
    const char* name;
    Config cfg;
    const char* want;  // empty: valid
  };
  auto with = [](auto change) {
    Config c = switchConfig();
    change(c);
    return c;
  };
  const char* kID = "virtual: ID must be 1–64 ASCII letters, digits, '-' or '_'";
  const char* kName = "virtual: Name must be nonblank UTF-8, at most 64 bytes, without control characters";
  const Case cases[] = {
      {"plain switch", switchConfig(), ""},
      {"ID of 64", with([](Config& c) { c.ID = std::string(64, 'a'); }), ""},
      {"ID of 65", with([](Config& c) { c.ID = std::string(65, 'a'); }), kID},
      {"empty ID", with([](Config& c) { c.ID = ""; }), kID},
      {"ID with blank", with([](Config& c) { c.ID = "a b"; }), kID},
      {"ID with non-ASCII letter", with([](Config& c) { c.ID = "caf\xc3\xa9"; }), kID},
      {"ID with - and _", with([](Config& c) { c.ID = "A-z_09"; }), ""},
      {"name of blanks", with([](Config& c) { c.Name = "   "; }), kName},
      {"name of no-break spaces", with([](Config& c) { c.Name = "\xc2\xa0\xe3\x80\x80"; }), kName},
      {"empty name", with([](Config& c) { c.Name = ""; }), kName},
      {"name of 65 bytes", with([](Config& c) { c.Name = std::string(65, 'n'); }), kName},
      {"name with tab", with([](Config& c) { c.Name = "Porch\tLight"; }), kName},
      {"name with C1 control", with([](Config& c) { c.Name = "Porch\xc2\x85"; }), kName},
      {"name with DEL", with([](Config& c) { c.Name = "Porch\x7f"; }), kName},
      {"name not UTF-8", with([](Config& c) { c.Name = "Porch\xff"; }), kName},
      // 32 two-byte characters: 64 bytes.
      {"name of 64 bytes in é", with([](Config& c) {
         c.Name.clear();
         for (int i = 0; i < 32; ++i) c.Name += "\xc3\xa9";
       }),
       ""},
      {"kind Switch", with([](Config& c) { c.Kind = "Switch"; }), "virtual: Kind must be switch or outlet"},
      {"kind outlet", with([](Config& c) { c.Kind = "outlet"; }), ""},
      {"auto-off 24h", with([](Config& c) { c.AutoOff = 24h; }), ""},
      {"auto-off 24h+1ns", with([](Config& c) { c.AutoOff = 24h + 1ns; }),
       "virtual: AutoOff must be between zero and 24 hours"},
      {"negative auto-off", with([](Config& c) { c.AutoOff = -1s; }),
       "virtual: AutoOff must be between zero and 24 hours"},
      {"persistence without Save", with([](Config& c) { c.Persistence = Persistence{}; }),
       "virtual: persistence requires Save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.cfg.Validate();
    if (*c.want == 0) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

TEST(VirtualDevice, NewErrors) {
  fakeIDs ids;
  auto noIDs = Device::New(switchConfig(), nullptr);
  ASSERT_FALSE(noIDs);
  EXPECT_EQ(noIDs.error().Text(), "virtual: IDs is required");

  ids.failAID = true;
  auto unsaved = Device::New(switchConfig(), &ids);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().Text(), "bridge: disk full");
  ids.failAID = false;

  for (std::uint64_t block : {std::uint64_t{0}, std::uint64_t{1} << 60}) {
    ids.block = block;
    auto bad = Device::New(switchConfig(), &ids);
    ASSERT_FALSE(bad) << block;
    EXPECT_EQ(bad.error().Text(), "virtual: invalid accessory ID or IID block");
  }
  ids.block = (std::uint64_t{1} << 60) - 1;
  EXPECT_TRUE(Device::New(switchConfig(), &ids));
}

TEST(VirtualDevice, AccessoryLayout) {
  fakeIDs ids;
  ids.aids["virtual:other"] = 2;  // this device gets AID 3
  ids.blocks["virtual:a1"]["x"] = 1;  // and block 2
  Config cfg = switchConfig();
  cfg.Kind = "outlet";
  cfg.Name = "Kettle";
  auto d = Device::New(cfg, &ids);
  ASSERT_TRUE(d) << d.error().Text();
  const auto& acc = *(*d)->Accessory;
  EXPECT_EQ(acc.AID, 3u);
  ASSERT_EQ(acc.Services.size(), 2u);
  const auto& info = *acc.Services[0];
  EXPECT_EQ(info.Type, "3E");
  EXPECT_EQ(info.IID, 1u);
  for (std::size_t i = 0; i < info.Chars.size(); ++i) EXPECT_EQ(info.Chars[i]->IID, i + 2);
  EXPECT_EQ(std::get<std::string>(info.Char("21")->Value()), "Brivanta Virtual outlet");
  EXPECT_EQ(std::get<std::string>(info.Char("30")->Value()), "virtual:a1");
  EXPECT_EQ(std::get<std::string>(info.Char("52")->Value()), "1.0");
  EXPECT_EQ(std::get<std::string>(info.Char("20")->Value()), "Brivanta");
  const auto& svc = *acc.Services[1];
  EXPECT_EQ(svc.Type, "47");
  EXPECT_TRUE(svc.Primary);
  EXPECT_EQ(svc.IID, 32u);
  ASSERT_EQ(svc.Chars.size(), 3u);
  const char* types[] = {"23", "25", "26"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(svc.Chars[i]->Type, types[i]);
    EXPECT_EQ(svc.Chars[i]->IID, 33 + i);
  }
  EXPECT_EQ(ids.blocks["virtual:a1"].count("outlet"), 1u);
}

TEST(VirtualDevice, WriteAndAutoOff) {
  // 10:00:00.7 on the wall clock.
  FakeClock clock(FakeClock::WallTime(sys_seconds(std::chrono::seconds(1'777'629'600))) + 700ms);
  const sys_seconds t0{std::chrono::seconds(1'777'629'600)};
  fakeIDs ids;
  savedStates saved;
  Config cfg = switchConfig(30s);
  cfg.Kind = "outlet";
  cfg.Persistence = saved.persistence();
  cfg.Clock = &clock;
  auto made = Device::New(cfg, &ids);
  ASSERT_TRUE(made);
  Device& d = **made;
  auto inUse = d.Accessory->Services[1]->Char("26");

  EXPECT_EQ(statusOf(writeOn(d, std::int64_t{1})), pellow::hap::kInvalidValue);
  EXPECT_EQ(statusOf(writeOn(d, std::string("on"))), pellow::hap::kInvalidValue);
  EXPECT_TRUE(saved.got.empty());

  ASSERT_TRUE(writeOn(d, true));
  EXPECT_TRUE(isOn(d));
  EXPECT_TRUE(std::get<bool>(inUse->Value()));
  ASSERT_EQ(saved.got.size(), 1u);
  EXPECT_EQ(saved.got[0], (State{.On = true, .OffAt = t0 + 30s}));  // cut, not rounded

  clock.Advance(19300ms);  // 10:00:20: on again restarts the full delay
  ASSERT_TRUE(writeOn(d, true));
  EXPECT_EQ(saved.got.back(), (State{.On = true, .OffAt = t0 + 50s}));
  EXPECT_EQ(clock.Pending(), 1u);
  clock.Advance(29s);
  EXPECT_TRUE(isOn(d));
  clock.Advance(1s);
  EXPECT_FALSE(isOn(d));
  EXPECT_FALSE(std::get<bool>(inUse->Value()));
  EXPECT_EQ(saved.got.back(), State{});
  EXPECT_EQ(clock.Pending(), 0u);
  auto read = power(d)->OnRead();
  ASSERT_TRUE(read);
  EXPECT_FALSE(std::get<bool>(read->Get()));

  // Off by hand cancels the delay.
  ASSERT_TRUE(writeOn(d, true));
  ASSERT_TRUE(writeOn(d, false));
  EXPECT_EQ(saved.got.back(), State{});
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(VirtualDevice, FailedSaveRefusesWrite) {
  FakeClock clock;
  fakeIDs ids;
  savedStates saved;
  Config cfg = switchConfig(30s);
  cfg.Persistence = saved.persistence();
  cfg.Clock = &clock;
  auto d = Device::New(cfg, &ids);
  ASSERT_TRUE(d);
  saved.fail = true;
  auto r = writeOn(**d, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "virtual: persist state: write virtual-state.json: No space left on device");
  EXPECT_EQ(statusOf(r), pellow::hap::kUnableToCommunicate);
  EXPECT_FALSE(isOn(**d));
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(VirtualDevice, FailedSaveAtExpiryStillTurnsOffAndRetries) {
  FakeClock clock;
  fakeIDs ids;
  savedStates saved;
  Config cfg = switchConfig(30s);
  cfg.Persistence = saved.persistence();
  cfg.Clock = &clock;
  auto d = Device::New(cfg, &ids);
  ASSERT_TRUE(d);
  ASSERT_TRUE(writeOn(**d, true));
  saved.fail = true;
  clock.Advance(30s);
  EXPECT_FALSE(isOn(**d));
  EXPECT_EQ(saved.got.size(), 1u);
  clock.Advance(kSaveRetry);  // still failing: tried again later
  EXPECT_EQ(saved.got.size(), 1u);
  saved.fail = false;
  clock.Advance(kSaveRetry);
  ASSERT_EQ(saved.got.size(), 2u);
  EXPECT_EQ(saved.got.back(), State{});
  EXPECT_EQ(clock.Pending(), 0u);

  // A newer change supersedes a pending retry.
  ASSERT_TRUE(writeOn(**d, true));
  saved.fail = true;
  clock.Advance(30s);
  saved.fail = false;
  ASSERT_TRUE(writeOn(**d, false));
  const std::size_t n = saved.got.size();
  clock.Advance(kSaveRetry);
  EXPECT_EQ(saved.got.size(), n);
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(VirtualDevice, Restore) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds autoOff;
    std::optional<State> restore;
    bool on;
    std::optional<std::chrono::nanoseconds> offAfter;  // none: stays as it starts
  };
  FakeClock probe;
  const auto now = std::chrono::floor<std::chrono::seconds>(probe.Wall());
  const Case cases[] = {
      {"nothing saved", 1h, std::nullopt, false, std::nullopt},
      {"saved off", 1h, State{}, false, std::nullopt},
      {"on without auto-off", 0s, State{.On = true, .OffAt = std::nullopt}, true, std::nullopt},
      {"on, now with auto-off, no off time", 1h, State{.On = true, .OffAt = std::nullopt}, false, std::nullopt},
      {"off time 10 min past", 1h, State{.On = true, .OffAt = now - 10min}, true, 60s},
      {"off time 5 min ahead", 1h, State{.On = true, .OffAt = now + 5min}, true, 5min},
      {"off time 2 h ahead, delay shortened", 1h, State{.On = true, .OffAt = now + 2h}, true, 1h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    fakeIDs ids;
    savedStates saved;
    Config cfg = switchConfig(c.autoOff);
    cfg.Persistence = saved.persistence(c.restore);
    cfg.Clock = &clock;
    auto d = Device::New(cfg, &ids);
    ASSERT_TRUE(d);
    EXPECT_EQ(isOn(**d), c.on);
    if (!c.offAfter) {
      EXPECT_EQ(clock.Pending(), 0u);
      continue;
    }
    clock.Advance(*c.offAfter - 1s);
    EXPECT_TRUE(isOn(**d));
    clock.Advance(1s);
    EXPECT_FALSE(isOn(**d));
    ASSERT_EQ(saved.got.size(), 1u);
    EXPECT_EQ(saved.got[0], State{});
  }
}

TEST(VirtualDevice, CloseStopsEverything) {
  FakeClock clock;
  fakeIDs ids;
  savedStates saved;
  Config cfg = switchConfig(30s);
  cfg.Persistence = saved.persistence();
  cfg.Clock = &clock;
  auto d = Device::New(cfg, &ids);
  ASSERT_TRUE(d);
  ASSERT_TRUE(writeOn(**d, true));
  (*d)->Close();
  EXPECT_EQ(clock.Pending(), 0u);
  EXPECT_EQ(statusOf(writeOn(**d, false)), pellow::hap::kUnableToCommunicate);
  clock.Advance(1min);
  EXPECT_TRUE(isOn(**d));  // the saved on-state stays for the next start
  EXPECT_EQ(saved.got.size(), 1u);
}

// A clock whose timers fire only when the test runs them, and whose every
// stop comes too late: each timer has "already fired" when it is cancelled.
class lateClock final : public platform::Clock {
 public:
  Time Now() override { return fake.Now(); }
  WallTime Wall() override { return fake.Wall(); }
  Timer AfterFunc(Duration, std::function<void()> fn) override {
    fns.push_back(std::move(fn));
    auto stopped = std::make_shared<std::promise<void>>();
    stops.push_back(stopped->get_future());
    return Timer([stopped] {
      stopped->set_value();
      return false;
    });
  }
  FakeClock fake;
  std::vector<std::function<void()>> fns;
  std::vector<std::future<void>> stops;  // ready once the timer was stopped
};

TEST(VirtualDevice, LateTimersDoNothingAndCloseWaitsForThem) {
  lateClock clock;
  fakeIDs ids;
  savedStates saved;
  Config cfg = switchConfig(30s);
  cfg.Persistence = saved.persistence();
  cfg.Clock = &clock;
  auto d = Device::New(cfg, &ids);
  ASSERT_TRUE(d);
  ASSERT_TRUE(writeOn(**d, true));
  ASSERT_TRUE(writeOn(**d, true));  // cancels the first timer as it fires
  ASSERT_EQ(clock.fns.size(), 2u);
  clock.fns[0]();
  EXPECT_TRUE(isOn(**d));
  EXPECT_EQ(saved.got.size(), 2u);
  clock.fns[1]();
  EXPECT_FALSE(isOn(**d));
  EXPECT_EQ(saved.got.back(), State{});

  ASSERT_TRUE(writeOn(**d, true));
  auto closing = std::async(std::launch::async, [&] { (*d)->Close(); });
  clock.stops[2].wait();  // Close has marked the device closed
  // Close cannot return while the timer it failed to stop may still run.
  EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout);
  clock.fns[2]();
  closing.get();
  EXPECT_TRUE(isOn(**d));
}

}  // namespace
}  // namespace brivanta::virtualdev
