#include "internal/drivers/roku/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/roku/fake_roku_test.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::roku {
namespace {

namespace hap = pellow::hap;
using std::chrono::seconds;

Config rokuTV(std::size_t apps = 3) {
  Config c{"X01900ABCDEF", "Den", "192.0.2.40", "55S425", "11.5.0", true, {}};
  const App some[] = {{"tvinput.hdmi2", "Apple TV"}, {"tvinput.dtv", "Live TV"}, {"12", "Netflix"}};
  for (std::size_t i = 0; i < apps; ++i) c.Apps.push_back(i < 3 ? some[i] : App{std::to_string(i), "App"});
  return c;
}

class RokuDevice : public ::testing::Test {
 protected:
  std::shared_ptr<Device> make(const Config& c) {
    auto d = NewDevice(Client{.Host = "192.0.2.40", .HTTP = http.get()}, ids, log.Func(), c, &clock);
    EXPECT_TRUE(d) << (d ? "" : d.error().Text());
    return d ? *d : nullptr;
  }
  void set(std::string testing::fakeRoku::*field, std::string value) {
    std::lock_guard lk(fake.mu);
    fake.*field = std::move(value);
  }

  testing::fakeRoku fake;
  std::unique_ptr<platform::http::Client> http = fake.Routed();
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  const platform::Context ctx = platform::Context::Background();
};

TEST(RokuTables, InputTypesKeysAndFirmware) {
  EXPECT_EQ(inputType("tvinput.dtv"), 2);
  EXPECT_EQ(inputType("tvinput.hdmi2"), 3);
  EXPECT_EQ(inputType("tvinput.cvbs"), 0);
  EXPECT_EQ(inputType("12"), 10);
  const std::pair<std::int64_t, const char*> keys[] = {{4, "Up"},     {5, "Down"}, {6, "Left"}, {7, "Right"},
                                                       {8, "Select"}, {9, "Back"}, {10, "Back"}, {11, "Play"},
                                                       {15, "Info"},  {0, ""},     {12, ""}};
  for (const auto& [v, k] : keys) EXPECT_EQ(remoteKey(v), k) << v;
  EXPECT_EQ(firmware("14.0.4"), "14.0.4");
  EXPECT_EQ(firmware("9.2"), "9.2.0");
  EXPECT_EQ(firmware(""), "1.0.0");
  EXPECT_EQ(firmware("11.5.0.4193-46"), "11.5.0");
}

TEST_F(RokuDevice, ATVAndAPlayer) {
  auto tv = make(rokuTV());
  ASSERT_TRUE(tv);
  const auto& acc = *tv->Accessories.at(0);
  EXPECT_EQ(acc.AID, ids.aidOf("roku:X01900ABCDEF"));
  ASSERT_EQ(acc.Services.size(), 6u);  // information, TV, speaker, three inputs
  EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("52")->Value()), "11.5.0");
  EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("20")->Value()), "Roku");
  EXPECT_EQ(acc.Services[1]->Char("B0")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(acc.Services[2]->Type, "113");
  EXPECT_EQ(acc.Services[2]->Char("E9")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(acc.Services[3]->Char("DB")->Value(), hap::Value(std::int64_t{3}));
  EXPECT_EQ(acc.Services[4]->Char("DB")->Value(), hap::Value(std::int64_t{2}));
  EXPECT_EQ(acc.Services[5]->Char("DB")->Value(), hap::Value(std::int64_t{10}));
  EXPECT_EQ(tv->Input("12"), 3u);

  Config player = rokuTV(35);
  player.ID = "P1";
  player.TV = false;
  player.Name = "";
  player.Model = "";
  auto p = make(player);
  ASSERT_TRUE(p);
  const auto& pa = *p->Accessories.at(0);
  ASSERT_EQ(pa.Services.size(), 32u) << "no speaker, 30 inputs";
  EXPECT_EQ(pa.Services[1]->Char("E7")->Max, 30);
  EXPECT_EQ(std::get<std::string>(pa.Services[0]->Char("23")->Value()), "Roku");
  EXPECT_EQ(std::get<std::string>(pa.Services[0]->Char("21")->Value()), "Roku");
}

TEST_F(RokuDevice, WritesBecomeKeyPressesAndLaunches) {
  auto tv = make(rokuTV());
  Config pc = rokuTV(0);
  pc.ID = "P1";
  pc.TV = false;
  auto player = make(pc);
  ASSERT_TRUE(tv && player);
  const auto& t = *tv->Accessories[0];
  const auto& pl = *player->Accessories[0];
  struct Case {
    const hap::Service* s;
    const char* type;
    hap::Value v;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {t.Services[1].get(), "B0", std::int64_t{1}, {"POST /keypress/PowerOn"}},
      {t.Services[1].get(), "B0", std::int64_t{0}, {"POST /keypress/PowerOff"}},
      {pl.Services[1].get(), "B0", std::int64_t{1}, {"POST /keypress/Home"}},
      {pl.Services[1].get(), "B0", std::int64_t{0}, {}},
      {t.Services[1].get(), "E7", std::int64_t{1}, {"POST /launch/tvinput.hdmi2"}},
      {t.Services[1].get(), "E7", std::int64_t{3}, {"POST /launch/12"}},
      {t.Services[1].get(), "E1", std::int64_t{9}, {"POST /keypress/Back"}},
      {t.Services[1].get(), "E1", std::int64_t{11}, {"POST /keypress/Play"}},
      {t.Services[1].get(), "E1", std::int64_t{12}, {}},
      {t.Services[2].get(), "11A", true, {"POST /keypress/VolumeMute"}},
      {t.Services[2].get(), "11A", false, {"POST /keypress/VolumeMute"}},
      {t.Services[2].get(), "EA", std::int64_t{0}, {"POST /keypress/VolumeUp"}},
      {t.Services[2].get(), "EA", std::int64_t{1}, {"POST /keypress/VolumeDown"}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lk(fake.mu);
      fake.sent.clear();
    }
    EXPECT_TRUE(c.s->Char(c.type)->OnWrite(c.v)) << c.type;
    EXPECT_EQ(fake.Sent(), c.sent) << c.type;
  }

  auto none = pl.Services[1]->Char("E7")->OnWrite(std::int64_t{1});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "roku: no input 1");

  {
    std::lock_guard lk(fake.mu);
    fake.posts = platform::http::ServerResponse{403, {}, "Forbidden"};
  }
  auto refused = t.Services[1]->Char("E1")->OnWrite(std::int64_t{4});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "roku: POST /keypress/Up: 403 Forbidden");
  EXPECT_TRUE(log.Has("roku: Den: roku: POST /keypress/Up: 403 Forbidden"));
  EXPECT_FALSE(log.Has("roku: no input")) << "a refused input is not logged";
}

TEST_F(RokuDevice, PollsMirrorPowerAndTheAppInFront) {
  auto tv = make(rokuTV());
  Config pc = rokuTV();
  pc.ID = "P1";
  pc.TV = false;
  auto player = make(pc);
  ASSERT_TRUE(tv && player);
  auto active = tv->TV->Active, ident = tv->TV->ActiveIdentifier, fault = tv->TV->Fault;

  ASSERT_TRUE(tv->Poll(ctx));
  EXPECT_EQ(active->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ident->Value(), hap::Value(std::int64_t{3}));  // Netflix, the third input

  std::string standby = testing::kDeviceInfo;
  standby.replace(standby.find("PowerOn"), 7, "DisplayOff");
  set(&testing::fakeRoku::deviceInfo, standby);
  set(&testing::fakeRoku::activeApp, R"(<active-app><app>Roku</app></active-app>)");
  ASSERT_TRUE(tv->Poll(ctx));
  EXPECT_EQ(active->Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(ident->Value(), hap::Value(std::int64_t{3})) << "no app in front keeps the input";
  ASSERT_TRUE(player->Poll(ctx));
  EXPECT_EQ(player->TV->Active->Value(), hap::Value(std::int64_t{1})) << "a player is always on";

  set(&testing::fakeRoku::activeApp, R"(<active-app><app id="tvinput.dtv">Live TV</app></active-app>)");
  ASSERT_TRUE(tv->Poll(ctx));
  EXPECT_EQ(ident->Value(), hap::Value(std::int64_t{2}));
  set(&testing::fakeRoku::activeApp, R"(<active-app><app id="999">Not shown</app></active-app>)");
  ASSERT_TRUE(tv->Poll(ctx));
  EXPECT_EQ(ident->Value(), hap::Value(std::int64_t{2}));

  set(&testing::fakeRoku::activeApp, "<oops");
  ASSERT_FALSE(tv->Poll(ctx));
  EXPECT_EQ(fault->Value(), hap::Value(std::int64_t{1}));
  set(&testing::fakeRoku::activeApp, R"(<active-app><app id="12">Netflix</app></active-app>)");
  ASSERT_TRUE(tv->Poll(ctx));
  EXPECT_EQ(fault->Value(), hap::Value(std::int64_t{0}));
}

TEST_F(RokuDevice, BacksOffWhileTheRokuDoesNotAnswer) {
  auto tv = make(rokuTV());
  ASSERT_TRUE(tv);
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{503, {}, "down"};
  }
  std::mutex mu;
  std::vector<std::string> reports;
  tv->Report = [&](const std::optional<platform::Error>& err) {
    std::lock_guard lk(mu);
    reports.push_back(err ? err->Text() : "ok");
  };
  driver::testing::runLoop loop([tv](const platform::Context& ctx) { tv->Run(ctx); });
  ASSERT_TRUE(loop.started());
  ASSERT_TRUE(driver::testing::waitsInTurn(clock, {seconds(20), seconds(40), seconds(60)}));
  ASSERT_TRUE(clock.WaitForTimers(1));
  {
    std::lock_guard lk(fake.mu);
    fake.override.reset();
  }
  clock.Advance(seconds(60));
  ASSERT_TRUE(driver::testing::waitsNext(clock, seconds(10))) << "10 s again after an answer";
  loop.stop();
  std::lock_guard lk(mu);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0], "roku: GET /query/device-info: 503 Service Unavailable");
  EXPECT_EQ(reports[4], "ok");
  EXPECT_EQ(tv->TV->Fault->Value(), hap::Value(std::int64_t{0}));
}

}  // namespace
}  // namespace brivanta::drivers::roku
