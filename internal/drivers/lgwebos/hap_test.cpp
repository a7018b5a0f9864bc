#include "internal/drivers/lgwebos/hap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/lgwebos/fake_tv_test.h"
#include "internal/television/testing/numbers.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::lgwebos {
namespace {

namespace hap = pellow::hap;
using nlohmann::json;
using LGTV = testing::FakeTVSuite;

const platform::Context bgc = platform::Context::Background();

hap::Value I(std::int64_t v) { return hap::Value(v); }

struct Made {
  std::shared_ptr<TV> tv;
  std::vector<std::string> sent;  // magic-packet targets
};

class TVAccessory : public LGTV {
 protected:
  std::shared_ptr<TV> make(testing::FakeTV& fake, std::string key, std::string mac, std::vector<Input> inputs = {},
                           platform::Clock* clock = nullptr) {
    auto c = std::make_shared<Client>(Opts(fake, std::move(key)));
    auto t = NewTV(c, ids, {.ID = "TV1", .Name = "Den", .Host = "192.168.1.20", .MAC = std::move(mac),
                            .Inputs = std::move(inputs),
                            .Send = [this](std::string_view to, std::span<const std::uint8_t> p) -> platform::Result<void> {
                              EXPECT_EQ(p.size(), 102u);
                              sent.emplace_back(to);
                              return {};
                            },
                            .Logf = log.Func(), .Clock = clock});
    EXPECT_TRUE(t) << (t ? "" : t.error().Text());
    return t ? *t : nullptr;
  }
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::vector<std::string> sent;
};

TEST_F(TVAccessory, Shape) {
  auto fake = Start();
  ASSERT_TRUE(fake);
  auto tv = make(*fake, "KEY-1", "");
  ASSERT_TRUE(tv);
  const auto& acc = *tv->Shown->Accessory;
  EXPECT_EQ(acc.AID, ids.aidOf("lgwebos:TV1"));
  ASSERT_EQ(acc.Services.size(), 7u);  // information, TV, speaker, four HDMI inputs
  EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("20")->Value()), "LG Electronics");
  EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("21")->Value()), "webOS TV");
  EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("30")->Value()), "TV1");
  EXPECT_EQ(acc.Services[2]->Char("E9")->Value(), I(3));
  // The numbers a paired controller keeps: blocks television 1, speaker 2,
  // the inputs 3 to 6; Power Mode Selection last on the Television, the
  // speaker's Volume before its control type, an input's Identifier third.
  const auto numbers = television::testing::numbersOf(acc, 1, 4);
  using N = television::testing::Numbers;
  EXPECT_EQ(numbers, (std::vector<N>{
                         N{{"D8", 16}, {"B0", 17}, {"E7", 18}, {"E3", 19}, {"E8", 20}, {"E1", 21}, {"DF", 22}},
                         N{{"113", 32}, {"11A", 33}, {"B0", 34}, {"119", 35}, {"E9", 36}, {"EA", 37}},
                         N{{"D9", 48}, {"23", 49}, {"E3", 50}, {"E6", 51}, {"DB", 52}, {"D6", 53}, {"135", 54}},
                     }));
  EXPECT_EQ(acc.Services[6]->IID, 96u);
  EXPECT_EQ(acc.Services[1]->Char("E7")->Value(), I(0));
  EXPECT_EQ(acc.Services[2]->Char("119")->Value(), I(100));
  // Home may write any key or input number: those without a meaning send nothing.
  EXPECT_TRUE(acc.Services[1]->Char("E1")->ValidValues.empty());
  EXPECT_FALSE(acc.Services[1]->Char("E7")->Max.has_value());
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& in = *acc.Services[3 + i];
    EXPECT_EQ(std::get<std::string>(in.Char("23")->Value()), fmt::format("HDMI {}", i + 1));
    EXPECT_EQ(in.Char("E6")->Value(), I(static_cast<std::int64_t>(i + 1)));
    EXPECT_EQ(in.Char("DB")->Value(), I(3));
    ASSERT_TRUE(in.Char("D6"));
    EXPECT_EQ(in.Char("D6")->Value(), I(1));
    EXPECT_FALSE(in.Char("B6"));
  }
  driver::testing::testIDs other;
  auto c = std::make_shared<Client>(Opts(*fake, "KEY-1"));
  auto own = NewTV(c, other, {.ID = "TV2", .Name = "", .Host = "h", .MAC = "",
                              .Inputs = {{"hdmi_x", "", ""}, {"AV_1", "Games", ""}}});
  ASSERT_TRUE(own);
  const auto& a2 = *(*own)->Shown->Accessory;
  EXPECT_EQ(std::get<std::string>(a2.Services[0]->Char("23")->Value()), "LG TV");
  EXPECT_EQ(std::get<std::string>(a2.Services[3]->Char("23")->Value()), "hdmi_x");
  EXPECT_EQ(a2.Services[3]->Char("DB")->Value(), I(0));
  EXPECT_EQ(std::get<std::string>(a2.Services[4]->Char("23")->Value()), "Games");
  const std::pair<std::int64_t, const char*> keys[] = {{0, "REWIND"}, {2, "FASTFORWARD"}, {8, "ENTER"},
                                                       {11, "PLAY"},  {15, "INFO"},       {12, ""}, {16, ""}};
  for (const auto& [v, b] : keys) EXPECT_EQ(buttonOf(v), b) << v;
}

TEST_F(TVAccessory, Writes) {
  auto fake = Start();
  ASSERT_TRUE(fake);
  auto tv = make(*fake, "KEY-1", "");
  ASSERT_TRUE(tv);
  const auto& acc = *tv->Shown->Accessory;
  // Without a MAC address switching on is refused, with one log line.
  auto on = acc.Services[1]->Char("B0")->OnWrite(I(1));
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Text(), "lgwebos: no MAC address saved, so the TV can't be turned on");
  EXPECT_EQ(log.All(), "lgwebos: no MAC address saved, so the TV can't be turned on\n");
  EXPECT_TRUE(sent.empty());

  EXPECT_TRUE(acc.Services[1]->Char("E7")->OnWrite(I(0)));  // outside the inputs: accepted, nothing sent
  EXPECT_TRUE(acc.Services[1]->Char("E7")->OnWrite(I(5)));
  EXPECT_TRUE(acc.Services[1]->Char("E7")->OnWrite(I(2)));
  EXPECT_TRUE(acc.Services[2]->Char("11A")->OnWrite(hap::Value(true)));
  EXPECT_TRUE(acc.Services[2]->Char("119")->OnWrite(I(30)));
  EXPECT_TRUE(acc.Services[2]->Char("EA")->OnWrite(I(0)));
  EXPECT_TRUE(acc.Services[2]->Char("EA")->OnWrite(I(1)));
  EXPECT_TRUE(acc.Services[1]->Char("B0")->OnWrite(I(0)));
  std::vector<std::pair<std::string, json>> got;
  for (const json& r : fake->Frames("request")) got.emplace_back(r["uri"], r.value("payload", json()));
  const std::vector<std::pair<std::string, json>> want = {
      {"ssap://tv/switchInput", {{"inputId", "HDMI_2"}}},
      {"ssap://audio/setMute", {{"mute", true}}},
      {"ssap://audio/setVolume", {{"volume", 30}}},
      {"ssap://audio/volumeUp", json()},
      {"ssap://audio/volumeDown", json()},
      {"ssap://system/turnOff", json()}};
  EXPECT_EQ(got, want);

  // Remote keys: a value without a button sends nothing.
  EXPECT_TRUE(acc.Services[1]->Char("E1")->OnWrite(I(13)));
  EXPECT_TRUE(acc.Services[1]->Char("E1")->OnWrite(I(2)));
  ASSERT_TRUE(fake->fake->WaitCount("button", 1));
  auto b = fake->fake->Event("button");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["text"], "type:button\nname:FASTFORWARD\n\n");
  // Power Mode Selection, whatever the value, is the menu key.
  const std::size_t seen = fake->fake->Seen();
  EXPECT_TRUE(acc.Services[1]->Char("DF")->OnWrite(I(1)));
  auto menu = fake->fake->Event("button", seen);
  ASSERT_TRUE(menu);
  EXPECT_EQ((*menu)["text"], "type:button\nname:MENU\n\n");

  // A refused request is logged and refuses the write.
  fake->fake->Do({{"refuse", "ssap://tv/switchInput"}, {"error", "busy"}});
  auto r = acc.Services[1]->Char("E7")->OnWrite(I(1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(log.Has("lgwebos: lgwebos: the TV refused: ssap://tv/switchInput: busy"));

  // With a MAC address: three passes of two broadcasts.
  auto waking = make(*fake, "KEY-1", "a4:5e:60:0b:1c:2d");
  ASSERT_TRUE(waking);
  EXPECT_TRUE(waking->Shown->Accessory->Services[1]->Char("B0")->OnWrite(I(1)));
  EXPECT_EQ(sent.size(), 6u);
}

TEST_F(TVAccessory, Polls) {
  auto fake = Start();
  ASSERT_TRUE(fake);
  auto tv = make(*fake, "KEY-1", "", {{"HDMI_1", "", "app.one"}, {"HDMI_2", "", "app.two"},
                                      {"HDMI_3", "", "app.same"}, {"HDMI_4", "", "app.same"}});
  ASSERT_TRUE(tv);
  const auto& t = *tv->Shown;
  fake->fake->Do({{"answer", "ssap://com.webos.applicationManager/getForegroundAppInfo"},
                  {"payload", {{"appId", "app.same"}}}});
  fake->fake->Do({{"answer", "ssap://audio/getVolume"}, {"payload", {{"volume", 42}, {"muted", true}}}});
  ASSERT_TRUE(tv->Poll(bgc));
  EXPECT_EQ(t.Active->Value(), I(1));
  EXPECT_EQ(t.ActiveIdentifier->Value(), I(4));
  EXPECT_EQ(t.Volume->Value(), I(42));
  EXPECT_EQ(t.Mute->Value(), hap::Value(true));

  // No match leaves the input; a failed volume request is the poll's error.
  fake->fake->Do({{"answer", "ssap://com.webos.applicationManager/getForegroundAppInfo"},
                  {"payload", {{"appId", "netflix"}}}});
  fake->fake->Do({{"refuse", "ssap://audio/getVolume"}, {"error", "busy"}});
  EXPECT_FALSE(tv->Poll(bgc));
  EXPECT_EQ(t.Active->Value(), I(1));
  EXPECT_EQ(t.ActiveIdentifier->Value(), I(4));

  // Off, then unreachable: Active 0 and no error.
  fake->fake->Do({{"answer", "ssap://com.webos.service.tvpower/power/getPowerState"},
                  {"payload", {{"state", "Suspend"}}}});
  ASSERT_TRUE(tv->Poll(bgc));
  EXPECT_EQ(t.Active->Value(), I(0));
  auto gone = Start({"--no-tls", "--no-plain"});
  ASSERT_TRUE(gone);
  auto lost = make(*gone, "KEY-1", "");
  ASSERT_TRUE(lost);
  EXPECT_TRUE(lost->Poll(bgc));
  EXPECT_EQ(lost->Shown->Active->Value(), I(0));

  // Not paired: the poll's error.
  auto unpaired = make(*fake, "", "");
  ASSERT_TRUE(unpaired);
  auto p = unpaired->Poll(bgc);
  ASSERT_FALSE(p);
  EXPECT_TRUE(platform::Is(p.error(), ErrNotPaired));

  // Without LG's manifest settings no poll can reach the TV: that is the
  // poll's error for the health registry, not a TV that is off.
  for (const char* name : {"BRIVANTA_LGWEBOS_SERIAL", "BRIVANTA_LGWEBOS_SIGNATURE"}) {
    const char* was = std::getenv(name);
    const std::optional<std::string> kept = was != nullptr ? std::optional<std::string>(was) : std::nullopt;
    ::unsetenv(name);
    auto o = Opts(*fake, "KEY-1");
    o.Serial.clear();
    o.Signature.clear();
    auto bare = NewTV(std::make_shared<Client>(o), ids, {.ID = "TV3", .Name = "", .Host = "h", .MAC = ""});
    ASSERT_TRUE(bare);
    auto m = (*bare)->Poll(bgc);
    if (kept) ::setenv(name, kept->c_str(), 1);
    ASSERT_FALSE(m) << name;
    EXPECT_TRUE(platform::Is(m.error(), ErrNoManifest)) << m.error().Text();
  }
}

TEST_F(TVAccessory, WritesBringAPollTwoSecondsLater) {
  auto fake = Start();
  ASSERT_TRUE(fake);
  platform::testing::FakeClock clock;
  auto tv = make(*fake, "KEY-1", "a4:5e:60:0b:1c:2d", {}, &clock);
  ASSERT_TRUE(tv);
  std::mutex mu;
  std::condition_variable cv;
  std::size_t polls = 0;
  tv->Report = [&](const std::optional<platform::Error>&) {
    std::lock_guard lk(mu);
    ++polls;
    cv.notify_all();
  };
  auto polled = [&](std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return polls >= n; }) && polls == n;
  };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("lgwebos under test", [tv, ctx] { tv->Run(ctx); });
  ASSERT_TRUE(polled(1));
  const auto& acc = *tv->Shown->Accessory;

  // Switching on wakes the TV and polls 2 s later, not at once.
  ASSERT_TRUE(acc.Services[1]->Char("B0")->OnWrite(I(1)));
  ASSERT_TRUE(clock.WaitForDueIn(std::chrono::seconds(2)));
  EXPECT_TRUE(polled(1));
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(polled(2));

  // Three relayed writes: the first poke is taken, the second waits and
  // brings one more poll 2 s after that one, the third is dropped.
  ASSERT_TRUE(acc.Services[2]->Char("EA")->OnWrite(I(0)));
  ASSERT_TRUE(clock.WaitForDueIn(std::chrono::seconds(2)));
  ASSERT_TRUE(acc.Services[2]->Char("EA")->OnWrite(I(0)));
  ASSERT_TRUE(acc.Services[2]->Char("EA")->OnWrite(I(1)));
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(polled(3));
  ASSERT_TRUE(clock.WaitForDueIn(std::chrono::seconds(2)));
  clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(polled(4));
  // Nothing more until the 30 s tick, 24 s on.
  ASSERT_TRUE(clock.WaitForDueIn(std::chrono::seconds(24)));
  EXPECT_FALSE(clock.DueIn(std::chrono::seconds(2)));
  clock.Advance(std::chrono::seconds(24));
  ASSERT_TRUE(polled(5));
  cancel();
  tasks.Wait();
}

}  // namespace
}  // namespace brivanta::drivers::lgwebos
