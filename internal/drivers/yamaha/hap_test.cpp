#include "internal/drivers/yamaha/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/yamaha/fake_receiver_test.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::yamaha {
namespace {

namespace hap = pellow::hap;
using std::chrono::seconds;

TEST(YamahaConfig, Tidy) {
  const std::pair<const char*, const char*> cases[] = {
      {"hdmi1", "HDMI 1"},   {"av_2", "AV 2"},           {"net_radio", "Net Radio"}, {"airplay", "AirPlay"},
      {"usb", "USB"},        {"usb_dac", "USB Dac"},     {"zone2", "Zone 2"},        {"optical1", "Optical 1"},
      {"tuner", "Tuner"},    {"123", "123"},             {"_", "_"},                 {"a__b", "A B"},
      {"", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(Tidy(id), want) << id;
}

TEST(YamahaConfig, MergeInputs) {
  EXPECT_EQ(MergeInputs({{"hdmi2", "Apple TV"}, {"hdmi1", "Game"}}, {{"hdmi1", "HDMI 1"}, {"hdmi2", ""}, {"av1", "AV 1"}}),
            (std::vector<Input>{{"hdmi2", "Apple TV"}, {"hdmi1", "HDMI 1"}, {"av1", "AV 1"}}));
  EXPECT_EQ(MergeInputs({}, {{"hdmi1", ""}, {"hdmi1", ""}, {"HDMI2", "x"}, {"usb", ""}}),
            (std::vector<Input>{{"hdmi1", "HDMI 1"}, {"usb", "USB"}}));
  std::vector<Input> thirty;
  for (int i = 1; i <= 30; ++i) thirty.push_back({"in" + std::to_string(i), "In"});
  EXPECT_EQ(MergeInputs(thirty, {{"new1", "New"}}), thirty);
  EXPECT_EQ(MergeInputs(thirty, {{"new1", "New"}, {"new1", "Again"}}).size(), 30u);
}

TEST(YamahaConfig, Merge) {
  const Config saved{"AC44", "Den", "192.0.2.9", "RX-V4A",
                     {{"main", "Den", {{"hdmi2", "Apple TV"}}, 161, 1}, {"zone2", "", {{"tuner", "Radio"}}, 100, 1}}};
  const Config fresh{"AC44", "Living Room", "192.0.2.50", "RX-V6A", {{"main", "Living Room", {{"hdmi1", "HDMI 1"}, {"hdmi2", "HDMI 2"}}, 121, 2}}};
  EXPECT_EQ(Merge(saved, fresh),
            (Config{"AC44", "Living Room", "192.0.2.50", "RX-V6A",
                    {{"main", "Living Room", {{"hdmi2", "HDMI 2"}, {"hdmi1", "HDMI 1"}}, 121, 2}}}));
}

TEST(YamahaConfig, LoadsAReceiver) {
  testing::fakeReceiver fake;
  auto http = fake.Routed();
  Client c{.Host = "192.0.2.50", .HTTP = http.get(), .mu = {}};
  const auto ctx = platform::Context::Background();
  auto cfg = Load(ctx, c);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  // zone5 is no zone word; HDMI3 is no input identifier; 121 with a step of
  // 0.5 is saved as 121 and 1.
  EXPECT_EQ(*cfg, (Config{"AC44F2853F6B", "Living Room", "192.0.2.50", "RX-V6A",
                          {{"main", "Living Room",
                            {{"hdmi1", "Apple TV"}, {"hdmi2", "HDMI 2"}, {"av1", "AV 1"}, {"tuner", "Radio"},
                             {"net_radio", "Net Radio"}, {"airplay", "AirPlay"}},
                            161, 1},
                           {"zone2", "", {{"tuner", "Radio"}, {"usb", "USB"}}, 121, 1}}}));
  EXPECT_EQ(Config::fromJSON(cfg->toJSON()).value(), *cfg);

  struct Case {
    const char* what;
    std::string testing::fakeReceiver::*field;
    std::string body;
    std::string want;  // "" : loads
  };
  const Case cases[] = {
      {"names fail", &testing::fakeReceiver::nameText, R"({"response_code":2})", ""},
      {"no device id", &testing::fakeReceiver::deviceInfo, R"({"response_code":0,"device_id":"  "})",
       "yamaha: the receiver gave no device id"},
      {"no zones", &testing::fakeReceiver::features, R"({"response_code":0,"zone":[{"id":"zone9"}]})",
       "yamaha: the receiver listed no zones"},
      {"no volume range", &testing::fakeReceiver::features,
       R"({"response_code":0,"zone":[{"id":"main","range_step":[{"id":"volume","max":0}]}]})", ""},
      {"features refused", &testing::fakeReceiver::features, R"({"response_code":6})",
       "yamaha: /system/getFeatures: response code 6 (guarded)"},
  };
  for (const Case& k : cases) {
    testing::fakeReceiver f;
    {
      std::lock_guard lk(f.mu);
      f.*(k.field) = k.body;
    }
    auto h = f.Routed();
    Client fc{.Host = "192.0.2.50", .HTTP = h.get(), .mu = {}};
    auto r = Load(ctx, fc);
    if (k.want.empty()) {
      ASSERT_TRUE(r) << k.what << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << k.what;
      EXPECT_EQ(r.error().Text(), k.want);
    }
    if (k.field == &testing::fakeReceiver::nameText) {
      EXPECT_EQ(r->Zones[0].Name, "");
      EXPECT_EQ(r->Zones[0].Inputs[0].Name, "HDMI 1");
      EXPECT_EQ(r->Name, "RX-V6A");
    }
    if (std::string(k.what) == "no volume range") EXPECT_EQ(r->Zones[0].Max, 100);
  }
}

TEST(YamahaZone, TablesAndVolumeMaths) {
  const std::pair<const char*, std::int64_t> types[] = {
      {"hdmi3", 3}, {"hdmi_arc", 3}, {"tuner", 2}, {"av1", 4}, {"usb_dac", 9}, {"airplay", 8},
      {"optical2", 0}, {"aux", 0}, {"tv", 0}, {"cd", 0}, {"net_radio", 10}, {"spotify", 10}, {"bluetooth", 10}};
  for (const auto& [id, want] : types) EXPECT_EQ(inputType(id), want) << id;
  EXPECT_EQ(remoteKey(9), "return");
  EXPECT_EQ(remoteKey(15), "on_screen");
  EXPECT_EQ(remoteKey(10), "");
  // A top of 161: 50 % is 80 (80.5 cut), 100 % is held at 70 %, 112 (112.7).
  EXPECT_EQ(volumeFor(50, 161), 80);
  EXPECT_EQ(volumeFor(100, 161), 112);
  EXPECT_EQ(volumeFor(0, 161), 0);
  EXPECT_EQ(volumeFor(-5, 161), 0);
  EXPECT_EQ(volumeFor(60, -3), 0) << "a negative top counts as 0";
  EXPECT_EQ(percentFor(80, 161), 49);  // 49.7 cut
  EXPECT_EQ(percentFor(400, 161), 100);
  EXPECT_EQ(percentFor(80, -3), 0);
  EXPECT_EQ(percentFor(80, 0), 0);

  const Config living{"AC44", "Living Room", "h", "", {}};
  EXPECT_EQ(displayName(living, {"main", "", {}, 0, 0}), "Living Room");
  EXPECT_EQ(displayName(living, {"zone2", "", {}, 0, 0}), "Living Room Zone 2");
  EXPECT_EQ(displayName(living, {"zone2", "Patio", {}, 0, 0}), "Patio");
  EXPECT_EQ(displayName(Config{"AC44", "", "h", "", {}}, {"main", "", {}, 0, 0}), "Yamaha");
  EXPECT_EQ(displayName(Config{"AC44", "", "h", "", {}}, {"zone2", "", {}, 0, 0}), "Yamaha Zone 2");
}

class YamahaZoneDevice : public ::testing::Test {
 protected:
  std::shared_ptr<Zone> make(const ZoneConfig& z) {
    auto d = NewZone(client, ids, log.Func(), cfg, z, &clock);
    EXPECT_TRUE(d) << (d ? "" : d.error().Text());
    return d ? *d : nullptr;
  }
  void status(const char* zone, const nlohmann::json& patch) {
    std::lock_guard lk(fake.mu);
    fake.status[zone].update(patch);
  }
  std::vector<std::string> sentAfter(const std::function<void()>& f) {
    {
      std::lock_guard lk(fake.mu);
      fake.sent.clear();
    }
    f();
    return fake.Sent();
  }

  testing::fakeReceiver fake;
  std::unique_ptr<platform::http::Client> http = fake.Routed();
  std::shared_ptr<Client> client = [this] {
    auto c = std::make_shared<Client>();
    c->Host = "192.0.2.50";
    c->HTTP = http.get();
    return c;
  }();
  Config cfg{"AC44F2853F6B", "Living Room", "192.0.2.50", "RX-V6A", {}};
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(YamahaZoneDevice, TheAccessory) {
  cfg.Zones = {{"main", "", {{"hdmi1", "Apple TV"}, {"tuner", "Radio"}}, 161, 1}, {"zone2", "", {}, 0, 0},
               {"zone9", "", {}, 0, 0}};
  auto zones = NewDevices(client, ids, log.Func(), cfg, &clock);
  ASSERT_TRUE(zones);
  ASSERT_EQ(zones->size(), 2u) << "zone9 is skipped";
  const auto& acc = *(*zones)[0]->Accessories[0];
  EXPECT_EQ(acc.AID, ids.aidOf("yamaha:AC44F2853F6B:main"));
  ASSERT_EQ(acc.Services.size(), 5u);
  const auto text = [&](const char* t) { return std::get<std::string>(acc.Services[0]->Char(t)->Value()); };
  EXPECT_EQ(text("23"), "Living Room");
  EXPECT_EQ(text("20"), "Yamaha");
  EXPECT_EQ(text("21"), "RX-V6A");
  EXPECT_EQ(text("30"), "AC44F2853F6B-main");
  EXPECT_EQ(text("52"), "1.0.0");
  EXPECT_EQ(acc.Services[1]->Char("B0")->Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(acc.Services[1]->Char("E1")->ValidValues, (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 15}));
  EXPECT_EQ(acc.Services[2]->Char("E9")->Value(), hap::Value(std::int64_t{3}));
  EXPECT_EQ(acc.Services[4]->Char("DB")->Value(), hap::Value(std::int64_t{2}));
  const auto& zone2 = *(*zones)[1]->Accessories[0];
  EXPECT_EQ(std::get<std::string>(zone2.Services[0]->Char("23")->Value()), "Living Room Zone 2");
  EXPECT_EQ(zone2.Services[1]->Char("E7")->Max, 1);
  EXPECT_EQ((*zones)[1]->maxVolume(), 100);
  auto none = zone2.Services[1]->Char("E7")->OnWrite(std::int64_t{1});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "yamaha: no input 1");
}

// Paired controllers keep these numbers: each service in its block (tv,
// speaker, then each input by its ID) times 16, its characteristics after
// it in this order, the speaker and inputs linked from the television.
TEST_F(YamahaZoneDevice, TheNumberingAndOrder) {
  auto z = make({"main", "", {{"hdmi1", "Apple TV"}, {"tuner", "Radio"}}, 161, 1});
  ASSERT_TRUE(z);
  const auto& acc = *z->Accessories[0];
  struct Want {
    const char* type;
    std::uint64_t iid;
    std::vector<std::string> chars;
  };
  const Want want[] = {
      {"3E", 1, {"14", "20", "21", "23", "30", "52"}},
      {"D8", 16, {"B0", "E7", "E3", "E8", "E1", "77"}},
      {"113", 32, {"11A", "B0", "E9", "EA", "119"}},
      {"D9", 48, {"23", "E3", "DB", "D6", "135", "E6"}},
      {"D9", 64, {"23", "E3", "DB", "D6", "135", "E6"}},
  };
  ASSERT_EQ(acc.Services.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& s = *acc.Services[i];
    EXPECT_EQ(s.Type, want[i].type) << i;
    EXPECT_EQ(s.IID, want[i].iid) << s.Type;
    if (i == 0) continue;  // the information service's own order is the model's
    std::vector<std::string> types;
    for (std::size_t k = 0; k < s.Chars.size(); ++k) {
      types.push_back(s.Chars[k]->Type);
      EXPECT_EQ(s.Chars[k]->IID, want[i].iid + 1 + k) << s.Type << " " << s.Chars[k]->Type;
    }
    EXPECT_EQ(types, want[i].chars) << s.Type;
  }
  const auto& tv = *acc.Services[1];
  EXPECT_TRUE(tv.Primary);
  EXPECT_EQ(tv.Linked, (std::vector<const hap::Service*>{acc.Services[2].get(), acc.Services[3].get(),
                                                         acc.Services[4].get()}));
  const auto& ident = *tv.Char("E7");
  EXPECT_EQ(ident.Format, "uint32");
  EXPECT_EQ(ident.Min, 1);
  EXPECT_EQ(ident.Max, 2);
  EXPECT_EQ(tv.Char("E8")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(tv.Char("E3")->Perms, (std::vector<std::string>{"pr", "ev"}));
  const auto& spk = *acc.Services[2];
  EXPECT_EQ(spk.Char("B0")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(spk.Char("B0")->Perms, (std::vector<std::string>{"pr", "ev"}));
  EXPECT_EQ(spk.Char("EA")->ValidValues, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(spk.Char("119")->Unit, "percentage");
  const auto& tuner = *acc.Services[4];
  EXPECT_EQ(tuner.Char("E6")->Value(), hap::Value(std::int64_t{2}));
  EXPECT_EQ(tuner.Char("D6")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(tuner.Char("135")->Value(), hap::Value(std::int64_t{0}));
}

TEST_F(YamahaZoneDevice, WritesBecomeCommands) {
  auto z = make({"zone2", "", {{"hdmi1", "Apple TV"}, {"tuner", "Radio"}}, 161, 3});
  ASSERT_TRUE(z);
  const auto& tv = *z->Accessories[0]->Services[1];
  const auto& spk = *z->Accessories[0]->Services[2];
  struct Case {
    const hap::Service* s;
    const char* type;
    hap::Value v;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {&tv, "B0", std::int64_t{1}, {"/zone2/setPower?power=on"}},
      {&tv, "B0", std::int64_t{0}, {"/zone2/setPower?power=standby"}},
      {&tv, "E7", std::int64_t{2}, {"/zone2/setInput?input=tuner"}},
      {&tv, "E1", std::int64_t{9}, {"/zone2/controlCursor?cursor=return"}},
      {&tv, "E1", std::int64_t{15}, {"/zone2/controlMenu?menu=on_screen"}},
      {&tv, "E1", std::int64_t{11}, {}},
      {&spk, "11A", true, {"/zone2/setMute?enable=true"}},
      {&spk, "11A", std::int64_t{1}, {"/zone2/setMute?enable=false"}},
      {&spk, "EA", std::int64_t{0}, {"/zone2/setVolume?step=3&volume=up"}},
      {&spk, "EA", std::int64_t{1}, {"/zone2/setVolume?step=3&volume=down"}},
      {&spk, "119", std::int64_t{50}, {"/zone2/setVolume?volume=80"}},
      {&spk, "119", std::int64_t{100}, {"/zone2/setVolume?volume=112"}},
      {&spk, "119", std::int64_t{0}, {"/zone2/setVolume?volume=0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sentAfter([&] { EXPECT_TRUE(c.s->Char(c.type)->OnWrite(c.v)) << c.type; }), c.sent) << c.type;
  }

  // No saved step: 1. A negative saved top before any poll: every volume 0.
  auto plain = make({"main", "", {}, -5, 0});
  ASSERT_TRUE(plain);
  const auto& pspk = *plain->Accessories[0]->Services[2];
  EXPECT_EQ(sentAfter([&] { EXPECT_TRUE(pspk.Char("EA")->OnWrite(std::int64_t{0})); }),
            std::vector<std::string>{"/main/setVolume?step=1&volume=up"});
  EXPECT_EQ(sentAfter([&] { EXPECT_TRUE(pspk.Char("119")->OnWrite(std::int64_t{60})); }),
            std::vector<std::string>{"/main/setVolume?volume=0"});

  {
    std::lock_guard lk(fake.mu);
    fake.commands = platform::http::ServerResponse{200, {}, R"({"response_code":4})"};
  }
  auto refused = tv.Char("E7")->OnWrite(std::int64_t{1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "yamaha: /zone2/setInput: response code 4 (access error)");
  EXPECT_TRUE(log.Has("yamaha: Living Room zone2: yamaha: /zone2/setInput: response code 4 (access error)"));
}

TEST_F(YamahaZoneDevice, PollsMirrorTheZone) {
  auto z = make({"main", "", {{"hdmi1", "Apple TV"}, {"tuner", "Radio"}}, 100, 1});
  ASSERT_TRUE(z);
  const auto& t = *z->TV;
  ASSERT_TRUE(z->Poll(ctx));
  EXPECT_EQ(t.Active->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(t.Volume->Value(), hap::Value(std::int64_t{49})) << "80 of the reported 161";
  EXPECT_EQ(z->maxVolume(), 161);
  EXPECT_EQ(t.ActiveIdentifier->Value(), hap::Value(std::int64_t{1}));

  status("main", {{"power", "standby"}, {"mute", true}, {"input", "tuner"}, {"max_volume", 0}, {"volume", 161}});
  ASSERT_TRUE(z->Poll(ctx));
  EXPECT_EQ(t.Active->Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(t.Mute->Value(), hap::Value(true));
  EXPECT_EQ(t.Volume->Value(), hap::Value(std::int64_t{100}));
  EXPECT_EQ(z->maxVolume(), 161) << "a maximum of 0 keeps the last";
  EXPECT_EQ(t.ActiveIdentifier->Value(), hap::Value(std::int64_t{2}));
  status("main", {{"input", "spotify"}});
  ASSERT_TRUE(z->Poll(ctx));
  EXPECT_EQ(t.ActiveIdentifier->Value(), hap::Value(std::int64_t{2})) << "an input not shown leaves it";

  status("main", {{"volume", "loud"}});
  ASSERT_FALSE(z->Poll(ctx));
  EXPECT_EQ(t.Fault->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(t.Mute->Value(), hap::Value(true));

  auto negative = make({"zone2", "", {}, -5, 0});
  status("zone2", {{"max_volume", 0}});
  ASSERT_TRUE(negative->Poll(ctx));
  EXPECT_EQ(negative->TV->Volume->Value(), hap::Value(std::int64_t{0}));
}

TEST_F(YamahaZoneDevice, BacksOffWhileTheReceiverDoesNotAnswer) {
  auto z = make({"main", "", {}, 0, 0});
  ASSERT_TRUE(z);
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{500, {}, ""};
  }
  std::atomic<int> reports{0};
  z->Report = [&](const std::optional<platform::Error>&) { ++reports; };
  driver::testing::runLoop loop([z](const platform::Context& ctx) { z->Run(ctx); });
  ASSERT_TRUE(loop.started());
  for (const seconds wait : {seconds(20), seconds(40), seconds(60), seconds(60)}) {
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(wait)) << wait.count();
    if (wait == seconds(60) && reports.load() == 4) {
      std::lock_guard lk(fake.mu);
      fake.override.reset();
    }
    clock.Advance(wait);
  }
  ASSERT_TRUE(driver::testing::waitsNext(clock, seconds(10))) << "10 s again after the first answer";
  loop.stop();
  EXPECT_EQ(reports.load(), 5);
}

}  // namespace
}  // namespace brivanta::drivers::yamaha
