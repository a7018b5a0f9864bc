#include "internal/drivers/tasmota/hap.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/tasmota/fake_device_test.h"
#include <nlohmann/json.hpp>

#include "pellow/hap/service.h"

namespace brivanta::drivers::tasmota {
namespace {

using testing::fakeDevice;

std::string nameOf(const pellow::hap::Accessory& a) { return std::get<std::string>(a.Services[1]->Chars[0]->Value()); }
pellow::hap::Value valueOf(const pellow::hap::Accessory& a, std::size_t i) {
  return a.Services[1]->Chars[i]->Value();
}

Status statusOf(const char* sts, std::string name, std::vector<std::string> friendly) {
  Status st;
  st.DeviceName = std::move(name);
  st.FriendlyName = std::move(friendly);
  st.Mac = "AA:BB:CC:DD:EE:FF";
  st.Hardware = "ESP32";
  st.State = *decodeSTS(sts);
  return st;
}

TEST(TasmotaConfig, FromStatus) {
  struct Case {
    const char* name;
    Status st;
    std::vector<Relay> relays;
    std::int64_t light;
    bool color, ct;
    std::string shownName;
  };
  const Case cases[] = {
      {"no POWER, no Dimmer: one outlet", statusOf("{}", "Plug", {}), {{.N = 1}}, 0, false, false, "Plug"},
      {"three relays", statusOf(R"({"POWER1":"ON","POWER2":"ON","POWER3":"OFF"})", "Kitchen", {"Kitchen", "Kitchen", "Fan"}),
       {{.N = 1}, {.N = 2}, {.N = 3, .Name = "Fan"}}, 0, false, false, "Kitchen"},
      {"a dimmer takes the last relay", statusOf(R"({"POWER1":"ON","POWER2":"ON","POWER3":"OFF","Dimmer":5,"CT":300})", "", {"Lamp"}),
       {{.N = 1}, {.N = 2}}, 3, false, true, "Lamp"},
      {"one POWER with a dimmer: a light alone", statusOf(R"({"POWER":"ON","Dimmer":5,"HSBColor":"1,2,3"})", "Bulb", {}),
       {}, 1, true, false, "Bulb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config got = FromStatus("10.0.0.20", "pw", c.st);
    EXPECT_EQ(got.ID, "aabbccddeeff");
    EXPECT_EQ(got.IP, "10.0.0.20");
    EXPECT_EQ(got.Password, "pw");
    EXPECT_EQ(got.Model, "Tasmota ESP32");
    EXPECT_EQ(got.Relays, c.relays);
    EXPECT_EQ(got.Light, c.light);
    EXPECT_EQ(got.Color, c.color);
    EXPECT_EQ(got.CT, c.ct);
    EXPECT_EQ(got.Name, c.shownName);
    auto back = Config::fromJSON(got.toJSON());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, got);
  }
  EXPECT_EQ(FromStatus("x", "", Status{}).Model, "Tasmota device");
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"14.2.0(release-tasmota)", "14.2.0"}, {"9.5", "1.0.0"}, {"", "1.0.0"}, {"09.05.01", "9.5.1"}}) {
    EXPECT_EQ(firmware(in), want) << in;
  }
}

TEST(TasmotaDevice, Names) {
  driver::testing::testIDs ids;
  Config plug{.ID = "aabbccddeeff", .Name = "", .IP = "x", .Relays = {{.N = 1}}};
  auto one = NewDevice(Client{}, ids, nullptr, plug);
  ASSERT_TRUE(one);
  ASSERT_EQ((*one)->Accessories.size(), 1u);
  EXPECT_EQ(nameOf(*(*one)->Accessories[0]), "Tasmota");
  EXPECT_EQ((*one)->Accessories[0]->Services[1]->Type, "47");

  Config board{.ID = "aabbccddee00", .Name = "Kitchen", .IP = "x", .Relays = {{.N = 1}, {.N = 2, .Name = "Fan"}},
               .Light = 3, .Color = true, .CT = true};
  auto three = NewDevice(Client{}, ids, nullptr, board);
  ASSERT_TRUE(three);
  const auto& accs = (*three)->Accessories;
  ASSERT_EQ(accs.size(), 3u);
  EXPECT_EQ(nameOf(*accs[0]), "Kitchen 1");
  EXPECT_EQ(nameOf(*accs[1]), "Fan");
  EXPECT_EQ(nameOf(*accs[2]), "Kitchen");
  EXPECT_EQ(accs[2]->Services[1]->Type, "43");
  // Name, On, Brightness, Hue, Saturation, Color Temperature, Status Fault.
  ASSERT_EQ(accs[2]->Services[1]->Chars.size(), 7u);
  EXPECT_EQ(accs[2]->Services[1]->Chars[5]->Type, "CE");
  EXPECT_EQ(accs[2]->Services[1]->Chars[6]->Type, "77");
  EXPECT_NE(ids.aidOf("tasmota:aabbccddee00:2"), 0u);
  EXPECT_NE(ids.aidOf("tasmota:aabbccddee00"), 0u);
}

TEST(TasmotaDevice, WritesSendCommands) {
  fakeDevice dev;
  driver::testing::testIDs ids;
  Config bulb{.ID = "aabbccddeeff", .Name = "Bulb", .IP = "x", .Light = 2, .Color = true, .CT = true};
  auto d = NewDevice(Client{.Host = dev.Host()}, ids, nullptr, bulb);
  ASSERT_TRUE(d);
  auto& chars = (*d)->Accessories[0]->Services[1]->Chars;
  auto &on = *chars[1], &bri = *chars[2], &hue = *chars[3], &sat = *chars[4], &ct = *chars[5];
  struct Case {
    pellow::hap::Characteristic* c;
    pellow::hap::Value v;
    const char* want;  // the command the device got
  };
  const Case cases[] = {
      {&on, true, "Power2 On"},
      {&on, std::int64_t{1}, "Power2 Off"},
      {&bri, std::int64_t{0}, "Power2 Off"},
      {&bri, 0.4, "Power2 Off"},
      {&bri, 0.5, "Dimmer 1"},
      {&bri, std::int64_t{150}, "Dimmer 100"},
      {&ct, std::int64_t{100}, "CT 153"},
      {&ct, std::int64_t{600}, "CT 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ASSERT_TRUE(c.c->OnWrite(c.v));
    EXPECT_EQ(dev.Requests().back().Query("cmnd"), c.want);
  }
  // Saturation 50 and Brightness 0 stand in the characteristics.
  sat.SetValue(50.0);
  bri.SetValue(std::int64_t{0});
  ASSERT_TRUE(hue.OnWrite(359.6));
  EXPECT_EQ(dev.Requests().back().Query("cmnd"), "HSBColor 360,50,1");
}

TEST(TasmotaDevice, Polls) {
  fakeDevice dev;
  driver::testing::testIDs ids;
  Config c{.ID = "aabbccddeeff", .Name = "Desk", .IP = "x", .Password = "hunter2", .Relays = {{.N = 1}}, .Light = 2,
           .Color = true, .CT = true};
  std::vector<std::string> lines;
  auto d = NewDevice(Client{.Host = dev.Host(), .Password = "hunter2"}, ids,
                     [&lines](std::string_view l) { lines.emplace_back(l); }, c);
  ASSERT_TRUE(d);
  const auto& outlet = *(*d)->Accessories[0];
  const auto& light = *(*d)->Accessories[1];
  dev.Answer("Status 11", 200,
             R"({"StatusSTS":{"POWER1":"ON","POWER2":"ON","Dimmer":70,"HSBColor":"200,80,70","CT":600}})");
  ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
  EXPECT_EQ(valueOf(outlet, 1), pellow::hap::Value(true));  // On
  EXPECT_EQ(valueOf(outlet, 2), pellow::hap::Value(true));  // Outlet In Use
  EXPECT_EQ(valueOf(light, 2), pellow::hap::Value(std::int64_t{70}));
  EXPECT_EQ(valueOf(light, 3), pellow::hap::Value(200.0));
  EXPECT_EQ(valueOf(light, 5), pellow::hap::Value(std::int64_t{500}));

  // Dimmer 0 and saturation 0 leave brightness and colour alone.
  dev.Answer("Status 11", 200, R"({"StatusSTS":{"POWER2":"OFF","Dimmer":0,"HSBColor":"10,0,0"}})");
  ASSERT_TRUE((*d)->Poll(platform::Context::Background()));
  EXPECT_EQ(valueOf(light, 1), pellow::hap::Value(false));
  EXPECT_EQ(valueOf(light, 2), pellow::hap::Value(std::int64_t{70}));
  EXPECT_EQ(valueOf(light, 3), pellow::hap::Value(200.0));
  EXPECT_EQ(valueOf(outlet, 1), pellow::hap::Value(true));  // relay 1 not reported

  // Gone: every Status Fault 1, the rest kept.
  dev.Answer("Status 11", 503, "");
  ASSERT_FALSE((*d)->Poll(platform::Context::Background()));
  EXPECT_EQ(valueOf(outlet, 3), pellow::hap::Value(std::int64_t{1}));
  EXPECT_EQ(valueOf(light, 6), pellow::hap::Value(std::int64_t{1}));
  EXPECT_EQ(valueOf(outlet, 1), pellow::hap::Value(true));

  // A failed write is logged by the device's name, never with its password.
  dev.Answer("Power1 On", 401, "");
  ASSERT_FALSE((*outlet.Services[1]->Chars[1]).OnWrite(true));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "tasmota: Desk: tasmota: the device wants its web password, or refused the one saved");
  for (const std::string& l : lines) EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
}

}  // namespace
}  // namespace brivanta::drivers::tasmota
