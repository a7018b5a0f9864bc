#include "internal/drivers/wiz/hap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/wiz/testing/fake_wiz.h"
#include "internal/lights/testdata/shown.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::wiz {
namespace {

namespace hap = pellow::hap;
using platform::json::OrderedJson;

// A device of the fake on loopback: its client's dialer sends to the fake.
class WizDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::FakeWizServer::Listen(fake, *platform::net::Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(s) << s.error().Text();
    srv = std::move(*s);
  }
  Client client() const {
    const std::string to = srv->Addr().String();
    return Client{.Host = "127.0.0.1",
                  .Dial = [to](const platform::Context& ctx, std::string_view network, std::string_view) {
                    return DialUDP(ctx, network, to);
                  }};
  }
  std::shared_ptr<Device> make(Config cfg) {
    auto d = NewDevice(client(), ids, log.Func(), cfg);
    EXPECT_TRUE(d) << d.error().Text();
    return d ? *d : nullptr;
  }
  static std::shared_ptr<hap::Service> mainOf(const Device& d) { return d.Accessories.at(0)->Services.at(1); }
  static std::shared_ptr<hap::Characteristic> ch(const Device& d, const char* type) { return mainOf(d)->Char(type); }
  std::string lastSet() const {
    auto s = fake.Sets();
    return s.empty() ? "" : s.back();
  }

  testing::FakeWiz fake{{}};
  std::unique_ptr<testing::FakeWizServer> srv;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  const platform::Context ctx = platform::Context::Background();
  const Config color{"a8bb50d2c1f0", "Porch", "127.0.0.1", "ESP01_SHRGB1C_31", "color", "1.22.0"};
};

TEST_F(WizDevice, TheAccessoryFollowsTheKind) {
  struct Case {
    const char* name;
    Config cfg;
    const char* service;
    std::vector<std::string> chars;
    const char* shown;  // the name in Home
    std::uint64_t iid;
  };
  const Case cases[] = {
      {"a plug", {"a8bb50000001", "", "", "ESP10_SOCKET_06", "plug", ""}, "47", {"23", "25", "26", "77"}, "WiZ Plug", 16},
      {"dimmable", {"a8bb50000002", "", "", "ESP05_SHDW_21", "dimmable", ""}, "43", {"23", "25", "8", "77"}, "WiZ Light", 16},
      {"any other kind", {"a8bb50000003", "Hall", "", "", "disco", ""}, "43", {"23", "25", "8", "77"}, "Hall", 16},
      {"tunable", {"a8bb50000004", "", "", "ESP56_SHTW3_01", "tunable", ""}, "43", {"23", "25", "8", "CE", "77"}, "WiZ Light", 16},
      {"colour", color, "43", {"23", "25", "8", "CE", "13", "2F", "77"}, "Porch", 16},
      {"no saved kind: SOCKET makes a plug", {"a8bb50000005", "", "", "ESP10_SOCKET_06", "", ""}, "47",
       {"23", "25", "26", "77"}, "WiZ Plug", 16},
      {"no saved kind: RGB makes colour", {"a8bb50000006", "", "", "ESP01_SHRGB1C_31", "", ""}, "43",
       {"23", "25", "8", "CE", "13", "2F", "77"}, "WiZ Light", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = make(c.cfg);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Accessories.size(), 1u);
    const auto& acc = *d->Accessories[0];
    EXPECT_EQ(acc.AID, ids.aidOf("wiz:" + c.cfg.ID));
    auto main = mainOf(*d);
    EXPECT_EQ(main->Type, c.service);
    EXPECT_TRUE(main->Primary);
    EXPECT_EQ(main->IID, c.iid);
    std::vector<std::string> types;
    for (const auto& ch : main->Chars) types.push_back(ch->Type);
    EXPECT_EQ(types, c.chars);
    EXPECT_EQ(std::get<std::string>(main->Char("23")->Value()), c.shown);
    EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("23")->Value()), c.shown);
  }
  // The information service of the colour bulb; its temperature range.
  auto d = make(color);
  const auto& info = *d->Accessories[0]->Services[0];
  std::vector<std::string> texts;
  for (const char* t : {"20", "21", "30", "52"}) texts.push_back(std::get<std::string>(info.Char(t)->Value()));
  EXPECT_EQ(texts, (std::vector<std::string>{"WiZ", "ESP01_SHRGB1C_31", "a8bb50d2c1f0", "1.22.0"}));
  auto temp = ch(*d, "CE");
  EXPECT_EQ(temp->Min, 153);
  EXPECT_EQ(temp->Max, 454);
  EXPECT_EQ(std::get<std::int64_t>(temp->Value()), 303);
  auto noModel = make({"a8bb50000007", "", "", "", "dimmable", ""});
  EXPECT_EQ(std::get<std::string>(noModel->Accessories[0]->Services[0]->Char("21")->Value()), "WiZ");

  auto none = NewDevice(client(), ids, nullptr, Config{"", "", "127.0.0.1", "", "", ""});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr) << "no ID, no device";
}

TEST_F(WizDevice, Writes) {
  auto d = make(color);
  struct Case {
    const char* type;
    hap::Value written;
    const char* want;  // the setPilot params
  };
  const Case cases[] = {
      {"25", true, R"({"state":true})"},
      {"25", std::int64_t{1}, R"({"state":false})"},  // not a bool: false
      {"8", std::int64_t{5}, R"({"state":true,"dimming":10})"},
      {"8", 0.4, R"({"state":false})"},
      {"8", std::int64_t{100}, R"({"state":true,"dimming":100})"},
      {"8", std::int64_t{150}, R"({"state":true,"dimming":100})"},
      {"8", 49.5, R"({"state":true,"dimming":50})"},  // halves away from zero
      {"8", std::string("x"), R"({"state":false})"},
      {"CE", std::int64_t{153}, R"({"temp":6500})"},
      {"CE", std::int64_t{454}, R"({"temp":2203})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_TRUE(ch(*d, c.type)->OnWrite(c.written));
    EXPECT_EQ(lastSet(), c.want);
  }

  // A colour is made of the written value and the other one stored.
  ch(*d, "2F")->Update(100.0);
  ASSERT_TRUE(ch(*d, "13")->OnWrite(120.0));
  EXPECT_EQ(lastSet(), R"({"r":0,"g":255,"b":0})");
  ch(*d, "13")->Update(60.0);
  ASSERT_TRUE(ch(*d, "2F")->OnWrite(50.0));
  EXPECT_EQ(lastSet(), R"({"r":255,"g":255,"b":128})");
  ch(*d, "2F")->Update(100.0);
  ASSERT_TRUE(ch(*d, "13")->OnWrite(360.0));
  EXPECT_EQ(lastSet(), R"({"r":255,"g":0,"b":0})");
  EXPECT_EQ(log.All(), "");
}

TEST_F(WizDevice, AFailedWriteIsLoggedAndFailsInHome) {
  struct Case {
    Config cfg;
    const char* logged;
  };
  const Case cases[] = {
      {color, "wiz: Porch: wiz: setPilot refused: -32600 Invalid Request"},
      {{"a8bb50000009", "", "", "", "dimmable", ""}, "wiz: a8bb50000009: wiz: setPilot refused: -32600 Invalid Request"},
  };
  fake.Refuse(-32600, "Invalid Request");
  for (const Case& c : cases) {
    auto d = make(c.cfg);
    auto r = ch(*d, "25")->OnWrite(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "wiz: setPilot refused: -32600 Invalid Request");
    EXPECT_TRUE(log.Has(c.logged)) << log.All();
  }
  // A device that doesn't confirm fails the write the same way.
  fake.Refuse(0, "");
  fake.SetRaw([](std::string_view) { return std::vector<std::string>{R"({"method":"setPilot","result":{}})"}; });
  auto d = make(color);
  auto r = ch(*d, "8")->OnWrite(std::int64_t{50});
  ASSERT_FALSE(r);
  EXPECT_TRUE(log.Has("wiz: Porch: wiz: setPilot wasn't taken")) << log.All();
}

TEST_F(WizDevice, Polls) {
  auto d = make(color);
  struct Case {
    const char* name;
    const char* change;  // made at the fake first
    bool on;
    std::int64_t bri, temp;
    double hue, sat;
  };
  const Case cases[] = {
      {"white at 2700 K", R"({"state":true,"dimming":80,"temp":2700})", true, 80, 370, 0, 0},
      {"6500 K", R"({"temp":6500})", true, 80, 154, 0, 0},
      {"2200 K", R"({"temp":2200})", true, 80, 454, 0, 0},
      {"a temperature of 0 changes nothing", R"({"temp":0})", true, 80, 454, 0, 0},
      {"a colour: the temperature stays", R"({"r":255,"g":128,"b":0})", true, 80, 454, 30.11764705882353, 100},
      {"grey", R"({"r":10,"g":10,"b":10})", true, 80, 454, 0, 0},
      {"off and dim", R"({"state":false,"dimming":5})", false, 5, 454, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Change(c.change);
    ASSERT_TRUE(d->Poll(ctx));
    lights::testing::expectShown(*mainOf(*d), {c.on, c.bri, c.temp, c.hue, c.sat});
  }

  // A failed poll shows the fault and keeps the rest.
  fake.Refuse(-1, "busy");
  auto r = d->Poll(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "wiz: getPilot refused: -1 busy");
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "77")->Value()), 1);
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "8")->Value()), 5);
  fake.Refuse(0, "");
  ASSERT_TRUE(d->Poll(ctx));
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "77")->Value()), 0);
}

TEST_F(WizDevice, APlugsInUseIsItsOn) {
  testing::FakeWiz plugFake({.MAC = "a8bb50000001", .Module = "ESP10_SOCKET_06"});
  auto s = testing::FakeWizServer::Listen(plugFake, *platform::net::Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(s);
  const std::string to = (*s)->Addr().String();
  Client c{.Host = "127.0.0.1", .Dial = [to](const platform::Context& x, std::string_view n, std::string_view) {
             return DialUDP(x, n, to);
           }};
  auto d = NewDevice(c, ids, nullptr, {"a8bb50000001", "", "127.0.0.1", "ESP10_SOCKET_06", "plug", ""});
  ASSERT_TRUE(d && *d);
  for (bool on : {true, false, true}) {
    plugFake.Change(on ? R"({"state":true})" : R"({"state":false})");
    ASSERT_TRUE((*d)->Poll(ctx));
    EXPECT_EQ(std::get<bool>(ch(**d, "25")->Value()), on);
    EXPECT_EQ(std::get<bool>(ch(**d, "26")->Value()), on);
  }
}

TEST(WizConfig, SavedEntry) {
  const Config c{"a8bb50d2c1f0", "", "192.168.1.40", "", "dimmable", ""};
  EXPECT_EQ(c.toJSON().dump(), R"({"id":"a8bb50d2c1f0","ip":"192.168.1.40","kind":"dimmable"})");
  const Config full{"a8bb50d2c1f0", "Porch", "192.168.1.40", "ESP01_SHRGB1C_31", "color", "1.22.0"};
  auto back = Config::fromJSON(full.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  EXPECT_EQ(Config{}.toJSON().dump(), R"({"id":"","ip":"","kind":""})") << "kind is always written";

  const SystemConfig sys{"A8:BB:50:D2:C1:F0", "ESP10_SOCKET_06", "1.25.0", 7};
  EXPECT_EQ(FromInfo("192.168.1.41", sys),
            (Config{"a8bb50d2c1f0", "", "192.168.1.41", "ESP10_SOCKET_06", "plug", "1.25.0"}));
  EXPECT_EQ(FromInfo("192.168.1.41", {"not a mac", "ESP05_SHDW_21", "", 0}).ID, "");
}

}  // namespace
}  // namespace brivanta::drivers::wiz
