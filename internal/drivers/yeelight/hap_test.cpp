/*
 * Drives a device against a fake bulb on loopback and checks both directions, along with the unit
 * conversions and the saved entry. The fixture owns the fake, its server, the numbering and the
 * log; make builds a device whose client reaches that server. Write tests call OnWrite on a
 * characteristic and compare the commands the fake recorded. Poll tests change the fake with
 * Apply, call Poll and read the characteristics. State carries over inside a test: sent remembers
 * its position, and each poll case starts from what the case before it left.
 */
#include "internal/drivers/yeelight/hap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/yeelight/discover.h"
#include "internal/drivers/yeelight/testing/fake_yeelight.h"
#include "internal/lights/testdata/shown.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::yeelight {
namespace {

namespace hap = pellow::hap;

TEST(YeelightColor, KnownAnswers) {
  // Kelvin: 1e6/154 = 6493.5 → 6494, 1e6/327 = 3058.1, 1e6/500 = 2000; below
  // 154 and above 500 the mireds are limited first. Mireds: 1e6/6500 = 153.8 →
  // 154, 1e6/2700 = 370.4, 1e6/1700 = 588 → 500.
  EXPECT_EQ(Kelvin(154), 6494);
  EXPECT_EQ(Kelvin(327), 3058);
  EXPECT_EQ(Kelvin(500), 2000);
  EXPECT_EQ(Kelvin(100), 6494);
  EXPECT_EQ(Kelvin(900), 2000);
  EXPECT_EQ(Mireds(6500), 154);
  EXPECT_EQ(Mireds(2700), 370);
  EXPECT_EQ(Mireds(1700), 500);
  // 0 is limited to 1700 before the division, so nothing is divided by zero; 588 is then limited
  // to 500.
  EXPECT_EQ(Mireds(0), 500);

  struct HSCase {
    std::int64_t rgb;
    double hue, sat;
  };
  const HSCase cases[] = {
      {16711680, 0, 100},           // 0xff0000, pure red
      {0, 0, 0},                    // black
      {0x00ff00, 120, 100},         // green
      {0x0000ff, 240, 100},         // blue
      {0xff00ff, 300, 100},         // magenta: (0 - 1) mod 6 = -1 → -60 + 360
      {0x808080, 0, 0},             // grey: no hue
      {0xff8000, 30.11764705882353, 100},  // 128/255 of the way to yellow
      {-5, 0, 0},                   // limited to 0
      {0x7fffffff, 0, 0},           // limited to 0xffffff, white
  };
  for (const HSCase& c : cases) {
    const HS got = HueSat(c.rgb);
    // Compared with a tolerance because the results are fractions: 0xff8000 gives 60 × 128 / 255 =
    // 30.1176… degrees.
    EXPECT_NEAR(got.Hue, c.hue, 1e-9) << c.rgb;
    EXPECT_NEAR(got.Sat, c.sat, 1e-9) << c.rgb;
  }
}

// A device of the fake on loopback: its client's dialer reaches the fake.
class YeelightDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::FakeYeelightServer::Listen(fake, *platform::net::Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(s) << s.error().Text();
    srv = std::move(*s);
  }
  std::unique_ptr<Client> client() const {
    // The server listened on port 0, so the port the system chose is read back here. The dialer
    // keeps a copy of it and ignores the host and port it is asked for.
    const std::uint16_t port = srv->Addr().port;
    return std::make_unique<Client>("127.0.0.1", [port](const platform::Context& ctx, std::string_view,
                                                        std::string_view) {
      return platform::net::DialTCP(ctx, "127.0.0.1", port);
    });
  }
  std::shared_ptr<Device> make(const Config& cfg) {
    auto d = NewDevice(client(), ids, log.Func(), cfg);
    // EXPECT and not ASSERT, which can't be used in a function that returns a value. The caller
    // gets null after an error, and also for an ID without a normal form.
    EXPECT_TRUE(d) << d.error().Text();
    return d ? *d : nullptr;
  }
  // Service 0 holds the accessory's information, service 1 is the light.
  static std::shared_ptr<hap::Service> mainOf(const Device& d) { return d.Accessories.at(0)->Services.at(1); }
  static std::shared_ptr<hap::Characteristic> ch(const Device& d, const char* type) { return mainOf(d)->Char(type); }
  // The commands since the last call.
  std::vector<std::string> sent() {
    // The fake returns its whole history, so seen marks where the last call stopped and only newer
    // commands are returned.
    auto all = fake.Commands();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return out;
  }

  // Declared before srv and so destroyed after it, since the server answers from this object.
  testing::FakeYeelight fake{{}};
  std::unique_ptr<testing::FakeYeelightServer> srv;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::size_t seen = 0;
  const platform::Context ctx = platform::Context::Background();
  // The ID is written with 0x and a capital F, so tests with this entry also cover its normal
  // form.
  const Config color{"0x000000000015243F", "Desk", "127.0.0.1", "color", "1.4.2_0072", true, true};
};

TEST_F(YeelightDevice, TheAccessoryFollowsTheFlags) {
  struct Case {
    const char* name;
    Config cfg;
    std::vector<std::string> chars;
    std::vector<std::uint64_t> iids;
    const char* shown;
    std::vector<std::string> info;  // manufacturer, model, serial, firmware
  };
  // The types are in service order: 23 name, 25 On, 8 brightness, CE colour temperature, 13 hue,
  // 2F saturation, 77 fault. The service itself is 16 and its characteristics count on from 17
  // without gaps, so the fault is 23 with all of them and 20 without temperature and colour.
  const Case cases[] = {
      {"colour and temperature", color, {"23", "25", "8", "CE", "13", "2F", "77"}, {17, 18, 19, 20, 21, 22, 23},
       "Desk", {"Yeelight", "color", "000000000015243f", "1.4.2"}},
      {"neither", {"5f3a", "", "", "", "18", false, false}, {"23", "25", "8", "77"}, {17, 18, 19, 20}, "Yeelight",
       {"Yeelight", "Yeelight", "5f3a", "1.0.0"}},
      {"temperature only", {"5f3b", "", "", "mono", "2.1", true, false}, {"23", "25", "8", "CE", "77"},
       {17, 18, 19, 20, 21}, "Yeelight", {"Yeelight", "mono", "5f3b", "2.1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = make(c.cfg);
    ASSERT_TRUE(d);
    const auto& acc = *d->Accessories.at(0);
    // Key puts the ID in normal form itself, so the entry's own spelling leads to the number the
    // device got.
    EXPECT_EQ(acc.AID, ids.aidOf(Key(c.cfg.ID)));
    auto main = mainOf(*d);
    EXPECT_EQ(main->Type, "43");
    EXPECT_TRUE(main->Primary);
    EXPECT_EQ(main->IID, 16u);
    std::vector<std::string> types;
    std::vector<std::uint64_t> iids;
    for (const auto& x : main->Chars) {
      types.push_back(x->Type);
      iids.push_back(x->IID);
    }
    EXPECT_EQ(types, c.chars);
    EXPECT_EQ(iids, c.iids);
    EXPECT_EQ(std::get<std::string>(main->Char("23")->Value()), c.shown);
    std::vector<std::string> info;
    // The firmware is not shown as saved: "1.4.2_0072" appears as 1.4.2, "2.1" as 2.1.0 and "18"
    // as 1.0.0.
    for (const char* t : {"20", "21", "30", "52"}) info.push_back(std::get<std::string>(acc.Services[0]->Char(t)->Value()));
    EXPECT_EQ(info, c.info);
  }
  // The device is a temporary and is gone after this statement; temp keeps just the characteristic
  // alive, which is enough to read its limits and value.
  auto temp = ch(*make(color), "CE");
  EXPECT_EQ(temp->Min, 154);
  EXPECT_EQ(temp->Max, 500);
  // Before any poll the value is the middle of the range, (154 + 500) / 2 = 327.
  EXPECT_EQ(std::get<std::int64_t>(temp->Value()), 327);

  for (const char* bad : {"5f3g", "", "0x"}) {
    auto none = NewDevice(client(), ids, nullptr, Config{.ID = bad});
    // The result must be a success that holds null; an error here would fail the test.
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, nullptr) << bad;
  }
}

TEST_F(YeelightDevice, Writes) {
  auto d = make(color);
  struct Case {
    const char* type;
    hap::Value written;
    std::vector<std::string> want;  // the commands sent, in one conversation
  };
  // Brightness 0.4 rounds to 0 and sends only off, 0.5 rounds to 1 and sends on and then 1, and
  // the text "x" counts as 0. Temperatures are inverted: 154 gives 6494, 327 gives 3058, 500 gives
  // 2000.
  const Case cases[] = {
      {"25", true, {R"(set_power ["on","smooth",300])"}},
      {"25", std::int64_t{1}, {R"(set_power ["off","smooth",300])"}},  // not a bool: false
      {"8", std::int64_t{0}, {R"(set_power ["off","smooth",300])"}},
      {"8", 0.4, {R"(set_power ["off","smooth",300])"}},
      {"8", 0.5, {R"(set_power ["on","smooth",300])", R"(set_bright [1,"smooth",300])"}},
      {"8", std::int64_t{100}, {R"(set_power ["on","smooth",300])", R"(set_bright [100,"smooth",300])"}},
      {"8", std::string("x"), {R"(set_power ["off","smooth",300])"}},
      {"CE", std::int64_t{154}, {R"(set_ct_abx [6494,"smooth",300])"}},
      {"CE", std::int64_t{327}, {R"(set_ct_abx [3058,"smooth",300])"}},
      {"CE", 500.0, {R"(set_ct_abx [2000,"smooth",300])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.front());
    ASSERT_TRUE(ch(*d, c.type)->OnWrite(c.written));
    // The whole list is compared, so an extra command or a changed order fails too.
    EXPECT_EQ(sent(), c.want);
  }
  // A hue goes with the stored saturation and a saturation with the stored
  // hue; 359.6 rounds to 360, sent as 0.
  ch(*d, "2F")->Update(50.0);
  ASSERT_TRUE(ch(*d, "13")->OnWrite(359.6));
  EXPECT_EQ(sent(), std::vector<std::string>{R"(set_hsv [0,50,"smooth",300])"});
  // Rounding happens on sending: the stored 120.4 goes out as 120, next to 99.5 as 100.
  ch(*d, "13")->Update(120.4);
  ASSERT_TRUE(ch(*d, "2F")->OnWrite(99.5));
  EXPECT_EQ(sent(), std::vector<std::string>{R"(set_hsv [120,100,"smooth",300])"});
  // Successful writes leave no line in the log.
  EXPECT_EQ(log.All(), "");
}

TEST_F(YeelightDevice, AFailedWriteIsLoggedAndFailsInHome) {
  fake.Refuse(-1, "client quota exceeded");
  // One entry with a name and one without, because the log line names the bulb by its name and
  // falls back to its ID.
  for (const Config& c : {color, Config{.ID = "5f3a"}}) {
    auto d = make(c);
    auto r = ch(*d, "25")->OnWrite(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "yeelight: error -1: client quota exceeded");
    const std::string who = c.Name.empty() ? c.ID : c.Name;
    EXPECT_TRUE(log.Has("yeelight: " + who + ": yeelight: error -1: client quota exceeded")) << log.All();
  }
}

TEST_F(YeelightDevice, Polls) {
  auto d = make(color);
  struct Case {
    const char* name;
    std::vector<const char*> change;  // made at the bulb first
    bool on;
    std::int64_t bri, temp;
    double hue, sat;
  };
  // The cases build on each other: brightness 80 is set once and stays. Temperatures come back as
  // mireds, 4000 K as 250 and 1700 K as 588 limited to 500. In the case that keeps the colour, the
  // bulb takes 30 and 60 but leaves that mode before the poll, so Home still shows 200 and 40.
  const Case cases[] = {
      {"white at 6500 K", {R"({"method":"set_power","params":["on"]})", R"({"method":"set_bright","params":[80]})",
                           R"({"method":"set_ct_abx","params":[6500]})"}, true, 80, 154, 0, 0},
      {"2700 K", {R"({"method":"set_ct_abx","params":[2700]})"}, true, 80, 370, 0, 0},
      {"1700 K", {R"({"method":"set_ct_abx","params":[1700]})"}, true, 80, 500, 0, 0},
      {"red by RGB", {R"({"method":"set_rgb","params":[16711680]})"}, true, 80, 500, 0, 100},
      {"black by RGB", {R"({"method":"set_rgb","params":[0]})"}, true, 80, 500, 0, 0},
      {"hue and saturation", {R"({"method":"set_hsv","params":[200,40]})"}, true, 80, 500, 200, 40},
      {"colour temperature mode keeps the colour", {R"({"method":"set_hsv","params":[30,60]})",
                                                     R"({"method":"set_ct_abx","params":[4000]})"},
       true, 80, 250, 200, 40},
      {"off", {R"({"method":"set_power","params":["off"]})"}, false, 80, 250, 200, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* x : c.change) fake.Apply(x);
    ASSERT_TRUE(d->Poll(ctx));
    lights::testing::expectShown(*mainOf(*d), {c.on, c.bri, c.temp, c.hue, c.sat});
  }

  // Values the bulb did not send as numbers leave theirs as they are.
  fake.SetRaw([](std::string_view req) {
    const auto id = nlohmann::json::parse(req)["id"].dump();
    // The reply repeats the request's id. Just two of its eight values are filled, so brightness,
    // temperature and hue must stay at 80, 250 and 200.
    return std::vector<std::string>{R"({"id":)" + id + R"(,"result":["on","","","","","","3",""]})"};
  });
  ASSERT_TRUE(d->Poll(ctx));
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "8")->Value()), 80);
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "CE")->Value()), 250);
  EXPECT_NEAR(std::get<double>(ch(*d, "13")->Value()), 200, 1e-9);
  fake.SetRaw({});

  // A failed poll shows the fault and keeps the rest.
  fake.Refuse(-1, "busy");
  auto r = d->Poll(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "yeelight: error -1: busy");
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "77")->Value()), 1);
  // The table's last case switched the bulb off, but the raw answer above said "on". That is the
  // value the failed poll must keep.
  EXPECT_EQ(std::get<bool>(ch(*d, "25")->Value()), true);
  fake.Refuse(0, "");
  // One good poll after the refusal is lifted is enough to clear the fault.
  ASSERT_TRUE(d->Poll(ctx));
  EXPECT_EQ(std::get<std::int64_t>(ch(*d, "77")->Value()), 0);
}

TEST(YeelightConfig, SavedEntry) {
  const Config bare{.ID = "5f3a", .IP = "192.168.1.40"};
  // Compared as text, so the order of the keys counts, and the empty and false fields must be left
  // out rather than written with their defaults.
  EXPECT_EQ(bare.toJSON().dump(), R"({"id":"5f3a","ip":"192.168.1.40"})");
  const Config full{"5f3a", "Desk", "192.168.1.40", "color", "18", true, true};
  EXPECT_EQ(full.toJSON().dump(),
            R"({"id":"5f3a","name":"Desk","ip":"192.168.1.40","model":"color","firmware":"18","ct":true,"color":true})");
  auto back = Config::fromJSON(full.toJSON());
  ASSERT_TRUE(back);
  // The comparison covers every field, so one missing from the field table would show up here.
  EXPECT_EQ(*back, full);
}

}  // namespace
}  // namespace brivanta::drivers::yeelight
