#include "internal/drivers/bond/hap.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/bond/fake_bridge_test.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::bond {
namespace {

using testing::fakeBridge;
using testing::Via;
namespace hap = pellow::hap;
using seconds = std::chrono::seconds;

const Config kBridge{.BondID = "ZZBL1", .Host = "10.0.0.5", .Model = "", .Firmware = "v2.10.8", .Token = "t0ken/9",
                     .Devices = {}};

// A device of the fake bridge, its accessory's characteristics by service
// and type.
struct rig {
  fakeBridge bridge{"ZZBL1"};
  std::unique_ptr<platform::http::Client> via = Via({bridge.Route("10.0.0.5")});
  driver::testing::testIDs ids;
  std::shared_ptr<Device> dev;

  explicit rig(const DeviceConfig& d) {
    bridge.AddDevice(d.ID, {{"type", d.Type}});
    auto c = std::make_shared<const Client>(Client{.Host = "10.0.0.5", .Token = "t0ken/9", .HTTP = via.get()});
    auto r = NewDevice(c, ids, nullptr, kBridge, d);
    EXPECT_TRUE(r) << r.error().Text();
    if (r) dev = *r;
  }
  [[nodiscard]] std::shared_ptr<hap::Characteristic> ch(std::string_view svc, std::string_view type) const {
    const auto& s = dev->Accessories.at(0)->Service(svc);
    if (!s) return nullptr;
    for (const auto& c : s->Chars) {
      if (c->Type == type) return c;
    }
    return nullptr;
  }
  // What one write sent, or the write's error.
  std::string write(std::string_view svc, std::string_view type, const hap::Value& v) {
    const auto before = bridge.Actions().size();
    auto c = ch(svc, type);
    if (!c) return "no characteristic";
    auto r = c->OnWrite(v);
    if (!r) return r.error().Text();
    auto a = bridge.Actions();
    return a.size() == before + 1 ? a.back() : "nothing sent";
  }
};

DeviceConfig fan(std::vector<std::string> actions, std::int64_t maxSpeed = 3) {
  return {.ID = "cf1", .Name = "Fan", .Type = "CF", .Actions = std::move(actions), .MaxSpeed = maxSpeed};
}

TEST(BondNumbers, PercentSpeedAndFirmware) {
  EXPECT_EQ(PercentFor(1, 3), 33);
  EXPECT_EQ(PercentFor(2, 3), 67);
  EXPECT_EQ(PercentFor(3, 3), 100);
  EXPECT_EQ(PercentFor(5, 0), 0);
  EXPECT_EQ(PercentFor(9, 3), 100);
  EXPECT_EQ(PercentFor(-1, 3), 0);
  std::vector<std::int64_t> six;
  for (int l = 1; l <= 6; ++l) six.push_back(PercentFor(l, 6));
  EXPECT_EQ(six, (std::vector<std::int64_t>{17, 33, 50, 67, 83, 100}));
  struct {
    double p;
    std::int64_t want;
  } levels[] = {{1, 1}, {33, 1}, {34, 2}, {66, 2}, {67, 2}, {100, 3}};
  for (const auto& c : levels) EXPECT_EQ(speedLevel(c.p, 3), c.want) << c.p;
  EXPECT_EQ(firmware("v2.10.8"), "2.10.8");
  EXPECT_EQ(firmware("2.10"), "2.10.0");
  EXPECT_EQ(firmware("3"), "1.0.0");
  EXPECT_EQ(firmware(""), "1.0.0");
  EXPECT_EQ(firmware("vv1.2.3"), "1.0.0");
}

TEST(BondDevice, ServicesByTypeAndActions) {
  driver::testing::testIDs ids;
  auto c = std::make_shared<const Client>(Client{.Host = "10.0.0.5", .Token = "t", .HTTP = nullptr});
  auto build = [&](DeviceConfig d) {
    auto r = NewDevice(c, ids, nullptr, kBridge, d);
    EXPECT_TRUE(r);
    return r ? *r : nullptr;
  };
  // Not shown: another type, or an ID that isn't Bond's.
  EXPECT_EQ(build({.ID = "bd1", .Name = "", .Type = "BD", .Actions = {}, .MaxSpeed = 0}), nullptr);
  EXPECT_EQ(build({.ID = "a-1", .Name = "", .Type = "LT", .Actions = {}, .MaxSpeed = 0}), nullptr);

  auto full = build(fan({"TurnOn", "TurnOff", "SetSpeed", "SetDirection", "TurnLightOn", "TurnLightOff",
                         "SetBrightness"}));
  ASSERT_TRUE(full);
  const auto& acc = *full->Accessories.at(0);
  ASSERT_EQ(acc.Services.size(), 3u);
  EXPECT_EQ(acc.Services[1]->Type, "B7");
  EXPECT_TRUE(acc.Services[1]->Primary);
  EXPECT_EQ(acc.Services[1]->IID, 16u);
  EXPECT_EQ(acc.Services[2]->Type, "43");
  EXPECT_EQ(acc.Services[2]->IID, 32u);
  std::vector<std::string> types;
  for (const auto& ch : acc.Services[1]->Chars) types.push_back(ch->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"23", "B0", "29", "28", "77"}));
  EXPECT_EQ(std::get<std::string>(acc.Services[2]->Chars[0]->Value()), "Fan Light");
  const auto& info = acc.Services[0];
  std::vector<std::string> texts;
  for (const auto& ch : info->Chars) {
    const hap::Value v = ch->Value();
    if (const auto* s = std::get_if<std::string>(&v); s != nullptr) texts.push_back(*s);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Bond", "Ceiling Fan", "Fan", "ZZBL1-cf1", "2.10.8"}));

  auto bare = build({.ID = "cf2", .Name = "", .Type = "CF", .Actions = {"TurnOn", "TurnOff"}, .MaxSpeed = 0});
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->Accessories[0]->Services.size(), 2u);
  EXPECT_EQ(bare->Accessories[0]->Services[1]->Chars.size(), 3u);  // Name, Active, StatusFault
  EXPECT_EQ(std::get<std::string>(bare->Accessories[0]->Services[1]->Chars[0]->Value()), "Bond cf2");

  struct {
    const char* type;
    const char* svc;
    const char* model;
  } kinds[] = {{"LT", "43", "Light"}, {"MS", "8C", "Shade"}, {"MSD", "8C", "Shade"},
               {"FP", "49", "Fireplace"}, {"GX", "49", "Bond Device"}};
  int n = 0;
  for (const auto& k : kinds) {
    auto d = build({.ID = "d" + std::to_string(n++), .Name = "X", .Type = k.type, .Actions = {}, .MaxSpeed = 0});
    ASSERT_TRUE(d) << k.type;
    const auto& svcs = d->Accessories[0]->Services;
    ASSERT_EQ(svcs.size(), 2u) << k.type;
    EXPECT_EQ(svcs[1]->Type, k.svc) << k.type;
    EXPECT_EQ(std::get<std::string>(svcs[0]->Chars[2]->Value()), k.model) << k.type;
  }
}

TEST(BondDevice, WritesSendActions) {
  rig f(fan({"TurnOn", "TurnOff", "SetSpeed", "SetDirection", "TurnLightOn", "TurnLightOff", "SetBrightness"}));
  struct {
    const char* svc;
    const char* type;
    hap::Value v;
    const char* want;
  } cases[] = {
      {"B7", "B0", std::int64_t{1}, "cf1 TurnOn {}"},
      {"B7", "B0", std::int64_t{0}, "cf1 TurnOff {}"},
      {"B7", "29", 1.0, "cf1 SetSpeed {\"argument\":1}"},
      {"B7", "29", 33.0, "cf1 SetSpeed {\"argument\":1}"},
      {"B7", "29", 34.0, "cf1 SetSpeed {\"argument\":2}"},
      {"B7", "29", 66.0, "cf1 SetSpeed {\"argument\":2}"},
      {"B7", "29", 67.0, "cf1 SetSpeed {\"argument\":2}"},
      {"B7", "29", 100.0, "cf1 SetSpeed {\"argument\":3}"},
      {"B7", "29", 0.0, "cf1 TurnOff {}"},
      {"B7", "28", std::int64_t{1}, "cf1 SetDirection {\"argument\":-1}"},
      {"B7", "28", std::int64_t{0}, "cf1 SetDirection {\"argument\":1}"},
      {"43", "25", true, "cf1 TurnLightOn {}"},
      {"43", "25", false, "cf1 TurnLightOff {}"},
      {"43", "8", std::int64_t{40}, "cf1 SetBrightness {\"argument\":40}"},
      {"43", "8", std::int64_t{0}, "cf1 TurnLightOff {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.write(c.svc, c.type, c.v), c.want) << c.svc << "/" << c.type;

  rig noSpeed(fan({"TurnOn"}, 0));
  EXPECT_EQ(noSpeed.write("B7", "B0", std::int64_t{0}), "bond: Fan can't TurnOff");

  rig shade({.ID = "s1", .Name = "Shade", .Type = "MS", .Actions = {"Open", "Close", "SetPosition"}, .MaxSpeed = 0});
  EXPECT_EQ(shade.write("8C", "7C", std::int64_t{70}), "s1 SetPosition {\"argument\":30}");
  EXPECT_EQ(shade.write("8C", "7C", std::int64_t{120}), "s1 SetPosition {\"argument\":0}");
  EXPECT_EQ(shade.write("8C", "7C", std::int64_t{-5}), "s1 SetPosition {\"argument\":100}");
  rig blind({.ID = "s2", .Name = "", .Type = "MSD", .Actions = {"Open", "Close"}, .MaxSpeed = 0});
  EXPECT_EQ(blind.write("8C", "7C", std::int64_t{49}), "s2 Close {}");
  EXPECT_EQ(blind.write("8C", "7C", std::int64_t{50}), "s2 Open {}");

  rig lamp({.ID = "l1", .Name = "Lamp", .Type = "LT", .Actions = {"TurnOn", "TurnOff"}, .MaxSpeed = 0});
  EXPECT_EQ(lamp.write("43", "25", true), "l1 TurnOn {}");
  EXPECT_EQ(lamp.write("43", "25", false), "l1 TurnOff {}");
  rig fire({.ID = "f1", .Name = "Fire", .Type = "FP", .Actions = {"TurnOn", "TurnOff"}, .MaxSpeed = 0});
  EXPECT_EQ(fire.write("49", "25", true), "f1 TurnOn {}");
}

TEST(BondDevice, PollShowsState) {
  rig f(fan({"TurnOn", "SetSpeed", "SetDirection", "TurnLightOn", "SetBrightness"}, 0));
  const auto bg = platform::Context::Background();
  f.bridge.SetState("cf1", {{"power", 1}, {"speed", 2}, {"direction", -1}, {"light", 1}, {"brightness", 140}});
  ASSERT_TRUE(f.dev->Poll(bg));
  EXPECT_EQ(std::get<std::int64_t>(f.ch("B7", "B0")->Value()), 1);
  EXPECT_EQ(std::get<double>(f.ch("B7", "29")->Value()), 67);  // 3 speeds when none was saved
  EXPECT_EQ(std::get<std::int64_t>(f.ch("B7", "28")->Value()), 1);
  EXPECT_TRUE(std::get<bool>(f.ch("43", "25")->Value()));
  EXPECT_EQ(std::get<std::int64_t>(f.ch("43", "8")->Value()), 100);
  f.bridge.SetState("cf1", {{"direction", 1}});
  ASSERT_TRUE(f.dev->Poll(bg));
  EXPECT_EQ(std::get<std::int64_t>(f.ch("B7", "28")->Value()), 0);
  EXPECT_EQ(std::get<std::int64_t>(f.ch("B7", "B0")->Value()), 1);  // absent: kept

  // A failed read raises every fault and keeps the values.
  f.bridge.Override("/v2/devices/cf1/state", 500, "");
  auto bad = f.dev->Poll(bg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "bond: state of cf1: Internal Server Error");
  EXPECT_EQ(std::get<std::int64_t>(f.ch("B7", "77")->Value()), 1);
  EXPECT_EQ(std::get<std::int64_t>(f.ch("43", "77")->Value()), 1);
  EXPECT_EQ(std::get<std::int64_t>(f.ch("B7", "B0")->Value()), 1);

  rig shade({.ID = "s1", .Name = "", .Type = "MS", .Actions = {"SetPosition"}, .MaxSpeed = 0});
  shade.bridge.SetState("s1", {{"position", 30}});
  ASSERT_TRUE(shade.dev->Poll(bg));
  EXPECT_EQ(std::get<std::int64_t>(shade.ch("8C", "6D")->Value()), 70);
  EXPECT_EQ(std::get<std::int64_t>(shade.ch("8C", "7C")->Value()), 70);
  rig blind({.ID = "s2", .Name = "", .Type = "MS", .Actions = {"Open"}, .MaxSpeed = 0});
  blind.bridge.SetState("s2", {{"open", 1}, {"position", 30}});
  ASSERT_TRUE(blind.dev->Poll(bg));
  EXPECT_EQ(std::get<std::int64_t>(blind.ch("8C", "6D")->Value()), 100);

  rig lamp({.ID = "l1", .Name = "", .Type = "LT", .Actions = {"TurnOn"}, .MaxSpeed = 0});
  lamp.bridge.SetState("l1", {{"power", 1}});
  ASSERT_TRUE(lamp.dev->Poll(bg));
  EXPECT_TRUE(std::get<bool>(lamp.ch("43", "25")->Value()));
}

// The poll loop on an injected clock: 10 s after a good poll, 20, 40, 60, 60
// after failed ones, and the reports follow.
TEST(BondDevice, RunBacksOff) {
  rig f({.ID = "g1", .Name = "", .Type = "GX", .Actions = {}, .MaxSpeed = 0});
  platform::testing::FakeClock clock;
  f.dev->Clock = &clock;
  std::mutex mu;
  std::vector<std::string> reports;
  f.dev->Report = [&](const std::optional<platform::Error>& e) {
    std::lock_guard lk(mu);
    reports.push_back(e ? "fail" : "ok");
  };
  driver::testing::runLoop loop([&](const platform::Context& ctx) { f.dev->Run(ctx); });
  ASSERT_TRUE(loop.started());
  ASSERT_TRUE(driver::testing::waitsNext(clock, seconds(10)));
  f.bridge.Override("/v2/devices/g1/state", 503, "");
  for (seconds wait : {seconds(10), seconds(20), seconds(40), seconds(60)}) {
    clock.Advance(wait);
    ASSERT_TRUE(clock.WaitForTimers(1));
  }
  EXPECT_TRUE(clock.DueIn(seconds(60)));
  loop.stop();
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<std::string>{"ok", "fail", "fail", "fail", "fail"}));
}

}  // namespace
}  // namespace brivanta::drivers::bond
