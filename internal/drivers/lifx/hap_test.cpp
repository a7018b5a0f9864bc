#include "internal/drivers/lifx/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/lifx/fake_bulb_test.h"
#include "internal/lights/skeleton.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::lifx {
namespace {

namespace hap = pellow::hap;
using namespace std::chrono_literals;

const auto ctxBg = platform::Context::Background();

class eventSink final : public hap::EventSink {
 public:
  void notify(hap::Characteristic&, const hap::conn*) override { ++events; }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value, bool) override { ++events; }
  std::atomic<int> events{0};
};

TEST(LIFXConversions, KnownAnswers) {
  struct Case {
    std::int64_t mireds;
    std::uint16_t kelvin;
  };
  // 1e6 / 140 = 7142.86, / 153 = 6535.95; below 140 and above 400 are limited first.
  const Case toKelvin[] = {{140, 7143}, {400, 2500}, {153, 6536}, {100, 7143}, {500, 2500}, {270, 3704}};
  for (const Case& c : toKelvin) EXPECT_EQ(Kelvin(c.mireds), c.kelvin) << c.mireds;
  struct Back {
    std::int64_t kelvin, mireds;
  };
  // 1e6 / 9000 = 111 (limited to 140), / 6500 = 153.85.
  const Back toMireds[] = {{9000, 140}, {2500, 400}, {6500, 154}, {1500, 400}, {20000, 140}};
  for (const Back& c : toMireds) EXPECT_EQ(Mireds(c.kelvin), c.mireds) << c.kelvin;
  EXPECT_EQ(level(180, 360), 32768);  // 32767.5 rounds away from zero
  EXPECT_EQ(level(0.6, 100), 393);
  EXPECT_EQ(level(400, 360), 65535);
  EXPECT_EQ(level(-1, 100), 0);

  EXPECT_EQ(FromInfo("192.0.2.9", "D0:73:D5:00:00:1A", "Desk", 1, 27, 99, 3, 70),
            (Config{"d073d500001a", "Desk", "192.0.2.9", 27, "3.70"}));
  EXPECT_EQ(FromInfo("192.0.2.9", "d0:73", "", 1, 0, 0, 0, 0).ID, "");
  EXPECT_EQ(Key("D0-73-D5-00-00-1A"), "lifx:d073d500001a");
}

TEST(LIFXConfig, JSONKeys) {
  const Config c{"d073d500001a", "", "192.0.2.9", 0, ""};
  EXPECT_EQ(c.toJSON().dump(), R"({"id":"d073d500001a","ip":"192.0.2.9"})");
  auto back = Config::fromJSON(nlohmann::ordered_json::parse(
      R"({"id":"d073d500001a","name":"Desk","ip":"192.0.2.9","product":27,"firmware":"3.70","extra":1})"));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, (Config{"d073d500001a", "Desk", "192.0.2.9", 27, "3.70"}));
}

TEST(LIFXNewDevice, TheAccessory) {
  driver::testing::testIDs ids;
  auto none = NewDevice(Client{.Host = "192.0.2.9"}, ids, {}, Config{.ID = "desk lamp", .IP = "192.0.2.9"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is(none.error(), ErrNoMAC));
  EXPECT_EQ(ids.aidOf("lifx:desk lamp"), 0u) << "no number taken for a light that isn't started";

  struct Case {
    Config cfg;
    const char* name;
    const char* model;
  };
  const Case cases[] = {
      {{"D0:73:D5:00:00:1A", "Desk", "192.0.2.9", 27, "3.70"}, "Desk", "LIFX product 27"},
      {{"d073d500001b", "", "192.0.2.10", 0, ""}, "LIFX Light", "LIFX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = NewDevice(Client{.Host = c.cfg.IP}, ids, {}, c.cfg);
    ASSERT_TRUE(d) << d.error().Text();
    const std::string id = lights::NormalMAC(c.cfg.ID);
    EXPECT_EQ((*d)->config().ID, id);
    ASSERT_EQ((*d)->Accessories.size(), 1u);
    const auto& acc = *(*d)->Accessories[0];
    EXPECT_EQ(acc.AID, ids.aidOf("lifx:" + id));
    const auto& info = *acc.Services[0];
    EXPECT_EQ(info.Char("21")->Value(), hap::Value(std::string(c.model)));
    EXPECT_EQ(info.Char("23")->Value(), hap::Value(std::string(c.name)));
    EXPECT_EQ(info.Char("30")->Value(), hap::Value(id));
    EXPECT_EQ(info.Char("52")->Value(), hap::Value(std::string(c.cfg.Firmware.empty() ? "1.0.0" : "3.70.0")));
    const auto& light = *acc.Services[1];
    EXPECT_EQ(light.Type, "43");
    EXPECT_EQ(light.IID, 16u);
    std::vector<std::string> types;
    for (const auto& ch : light.Chars) types.push_back(ch->Type);
    EXPECT_EQ(types, (std::vector<std::string>{"23", "25", "8", "13", "2F", "CE", "77"}));
    const auto& temp = *light.Char("CE");
    EXPECT_EQ(temp.Min, 140);
    EXPECT_EQ(temp.Max, 400);
    EXPECT_EQ(temp.Value(), hap::Value(std::int64_t{270}));
  }
}

class LIFXDevice : public ::testing::Test {
 protected:
  void make(const std::string& name) {
    auto d = NewDevice(Client{.Host = "127.0.0.1", .Port = bulb.Port(), .Wait = 100ms}, ids, log.Func(),
                       Config{"d073d500001a", name, "127.0.0.1", 27, "3.70"});
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    light = dev->Accessories[0]->Services[1];
    for (const auto& c : light->Chars) c->bind(&sink, dev->Accessories[0]->AID);
  }
  void SetUp() override { make("Desk"); }
  std::shared_ptr<hap::Characteristic> ch(const char* type) const { return light->Char(type); }
  platform::Result<void> write(const char* type, const hap::Value& v) const { return ch(type)->OnWrite(v); }
  void setBulb(const State& s) {
    std::lock_guard lk(bulb.mu);
    bulb.state = s;
  }
  State bulbState() {
    std::lock_guard lk(bulb.mu);
    return bulb.state;
  }

  testing::FakeBulb bulb;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  eventSink sink;
  std::shared_ptr<Device> dev;
  std::shared_ptr<hap::Service> light;
};

TEST_F(LIFXDevice, PollsShowTheBulb) {
  struct Case {
    const char* name;
    State bulb;
    bool on;
    std::int64_t bri;
    double hue, sat;
    std::int64_t mireds;
  };
  const Case cases[] = {
      {"warm white, on", {{0, 0, 65535, 2500}, 65535, "Desk"}, true, 100, 0, 0, 400},
      {"cold white", {{0, 0, 32768, 9000}, 65535, "Desk"}, true, 50, 0, 0, 140},
      {"daylight", {{0, 0, 655, 6500}, 65535, "Desk"}, true, 1, 0, 0, 154},
      // A kelvin of 0 leaves the colour temperature as it was.
      {"full hue, off", {{65535, 32768, 0, 0}, 0, "Desk"}, false, 0, 360, 50, 154},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBulb(c.bulb);
    ASSERT_TRUE(dev->Poll(ctxBg));
    EXPECT_EQ(ch("25")->Value(), hap::Value(c.on));
    EXPECT_EQ(ch("8")->Value(), hap::Value(c.bri));
    EXPECT_EQ(ch("13")->Value(), hap::Value(c.hue));
    EXPECT_EQ(ch("2F")->Value(), hap::Value(c.sat));
    EXPECT_EQ(ch("CE")->Value(), hap::Value(c.mireds));
    EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{0}));
    EXPECT_EQ(dev->last(), c.bulb);
  }
  // Polling an unchanged bulb sends nothing.
  const int before = sink.events.load();
  ASSERT_TRUE(dev->Poll(ctxBg));
  EXPECT_EQ(sink.events.load(), before);

  // A bulb that stops answering: fault, and the last values stay.
  {
    std::lock_guard lk(bulb.mu);
    bulb.silent = true;
  }
  auto r = dev->Poll(ctxBg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "lifx: message 101: no answer after 3 tries");
  EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ch("13")->Value(), hap::Value(360.0));
  {
    std::lock_guard lk(bulb.mu);
    bulb.silent = false;
  }
  ASSERT_TRUE(dev->Poll(ctxBg));
  EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{0}));
}

TEST_F(LIFXDevice, WritesSendTheWholeColour) {
  const HSBK start{1000, 2000, 30000, 3500};
  struct Case {
    const char* name;
    const char* type;
    hap::Value v;
    std::uint16_t startPower;
    std::vector<std::uint16_t> types;  // what the bulb was sent, in order
    State want;
  };
  const Case cases[] = {
      {"on", "25", true, 0, {kSetLightPower}, {start, 65535, "Desk"}},
      {"off", "25", false, 65535, {kSetLightPower}, {start, 0, "Desk"}},
      {"on from a non-bool", "25", std::int64_t{1}, 65535, {kSetLightPower}, {start, 0, "Desk"}},
      {"brightness 0.4 switches off", "8", 0.4, 65535, {kSetLightPower}, {start, 0, "Desk"}},
      {"brightness 0.6 of an off bulb", "8", 0.6, 0, {kSetColor, kSetLightPower}, {{1000, 2000, 393, 3500}, 65535, "Desk"}},
      {"brightness 50 of an on bulb", "8", std::int64_t{50}, 65535, {kSetColor}, {{1000, 2000, 32768, 3500}, 65535, "Desk"}},
      {"hue 180 leaves power", "13", 180.0, 0, {kSetColor}, {{32768, 2000, 30000, 3500}, 0, "Desk"}},
      {"saturation 100", "2F", 100.0, 65535, {kSetColor}, {{1000, 65535, 30000, 3500}, 65535, "Desk"}},
      {"temperature 140", "CE", std::int64_t{140}, 65535, {kSetColor}, {{1000, 0, 30000, 7143}, 65535, "Desk"}},
      {"temperature 400", "CE", std::int64_t{400}, 65535, {kSetColor}, {{1000, 0, 30000, 2500}, 65535, "Desk"}},
      {"temperature 153", "CE", std::int64_t{153}, 65535, {kSetColor}, {{1000, 0, 30000, 6536}, 65535, "Desk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setBulb({start, c.startPower, "Desk"});
    ASSERT_TRUE(dev->Poll(ctxBg));
    {
      std::lock_guard lk(bulb.mu);
      bulb.got.clear();
    }
    ASSERT_TRUE(write(c.type, c.v));
    std::vector<std::uint16_t> sent;
    for (const auto& t : bulb.Taken(kSetColor)) EXPECT_EQ(t.payload.at(9), 250) << "a 250 ms transition";
    {
      std::lock_guard lk(bulb.mu);
      for (const auto& t : bulb.got) sent.push_back(t.header.Type);
    }
    EXPECT_EQ(sent, c.types);
    EXPECT_EQ(bulbState(), c.want);
    EXPECT_EQ(dev->last(), c.want);
  }
}

TEST_F(LIFXDevice, TheFirstWriteReadsTheStateFirst) {
  setBulb({{1000, 2000, 30000, 3500}, 65535, "Desk"});
  ASSERT_FALSE(dev->last());
  ASSERT_TRUE(write("13", 90.0));
  const auto got = [&] {
    std::lock_guard lk(bulb.mu);
    return bulb.got;
  }();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header.Type, kGetColor);
  EXPECT_EQ(got[1].header.Type, kSetColor);
  EXPECT_EQ(bulbState().Color, (HSBK{16384, 2000, 30000, 3500}));
}

TEST_F(LIFXDevice, AFailedWriteIsLoggedAndReturned) {
  // Nothing known and the read fails: nothing is sent.
  {
    std::lock_guard lk(bulb.mu);
    bulb.silent = true;
  }
  auto r = write("25", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(bulb.Taken(kSetLightPower).size(), 0u);
  EXPECT_EQ(bulb.Taken(kGetColor).size(), 3u);
  EXPECT_TRUE(log.Has("lifx: Desk: lifx: message 101: no answer after 3 tries")) << log.All();

  // A bulb that refuses the message; the device is named by its ID when it has no name.
  {
    std::lock_guard lk(bulb.mu);
    bulb.silent = false;
    bulb.unhandled = {kSetColor};
  }
  make("");
  auto refused = write("13", 20.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "lifx: the device doesn't take message 102");
  EXPECT_TRUE(log.Has("lifx: d073d500001a: lifx: the device doesn't take message 102")) << log.All();
  // The state was read for the write and kept, with the colour that was tried.
  ASSERT_TRUE(dev->last());
  EXPECT_EQ(dev->last()->Color.Hue, level(20, 360));

  // A write after the device is gone fails.
  auto handler = ch("25")->OnWrite;
  dev.reset();
  EXPECT_FALSE(handler(true));
}

}  // namespace
}  // namespace brivanta::drivers::lifx
