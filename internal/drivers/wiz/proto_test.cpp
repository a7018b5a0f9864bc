#include "internal/drivers/wiz/proto.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::wiz {
namespace {

using platform::json::OrderedJson;

// A colour bulb's answer to getPilot, as such a bulb sends it.
constexpr const char* kPilotReply =
    R"({"method":"getPilot","env":"pro","result":{"mac":"a8bb50d2c1f0","rssi":-61,"src":"","state":true,)"
    R"("sceneId":0,"r":255,"g":128,"b":0,"c":0,"w":0,"dimming":75}})";

TEST(WizKindOf, TestedOnCapitalsInOrder) {
  struct Case {
    const char* module;
    const char* want;
  };
  const Case cases[] = {
      {"ESP10_SOCKET_06", "plug"},
      {"esp10_socket_06", "plug"},          // the test is on capitals
      {"ESP_SOCKET_RGB", "plug"},           // SOCKET is tested first
      {"ESP01_SHRGB1C_31", "color"},
      {"ESP56_SHTW3_01", "tunable"},
      {"ESP05_SHDW_21", "dimmable"},
      {"", "dimmable"},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.module), c.want) << c.module;
}

TEST(WizMessages, RequestsAndTheRegistration) {
  auto get = encodeRequest("getPilot", OrderedJson::object());
  ASSERT_TRUE(get);
  EXPECT_EQ(*get, R"({"method":"getPilot","params":{}})");
  OrderedJson set = OrderedJson::object();
  set["state"] = true;
  set["dimming"] = 40;
  EXPECT_EQ(encodeRequest("setPilot", set).value(), R"({"method":"setPilot","params":{"state":true,"dimming":40}})");
  EXPECT_EQ(registrationMessage(),
            R"({"method":"registration","params":{"phoneMac":"AAAAAAAAAAAA","register":false,"phoneIp":"1.2.3.4","id":"1"}})");
}

TEST(WizMessages, ReplyTable) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* method;
    bool result;
    bool refused;
  };
  const Case cases[] = {
      {"a pilot", kPilotReply, true, "getPilot", true, false},
      {"refused", R"({"method":"setPilot","error":{"code":-32600,"message":"Invalid Request"}})", true, "setPilot",
       false, true},
      {"refused with a result as well", R"({"method":"setPilot","result":{"success":true},"error":{"code":1}})", true,
       "setPilot", true, true},
      {"a null error counts as none", R"({"method":"getPilot","error":null,"result":{}})", true, "getPilot", true,
       false},
      {"a method of another case", R"({"METHOD":"getPilot","Result":{}})", true, "getPilot", true, false},
      {"no result", R"({"method":"getPilot"})", true, "getPilot", false, false},
      {"not JSON", "getPilot", false, "", false, false},
      {"a list", R"([{"method":"getPilot"}])", false, "", false, false},
      {"a method that is a number", R"({"method":5})", false, "", false, false},
      {"an error that is text", R"({"method":"getPilot","error":"no"})", false, "", false, false},
      {"an error code that is text", R"({"method":"getPilot","error":{"code":"1"}})", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decodeReply(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Text());
    if (!c.ok) continue;
    EXPECT_EQ(r->Method, c.method);
    EXPECT_EQ(r->Result.has_value(), c.result);
    EXPECT_EQ(r->Error.has_value(), c.refused);
  }
}

TEST(WizMessages, EveryCutReplyIsRefused) {
  const std::string whole = kPilotReply;
  for (std::size_t n = 0; n < whole.size(); ++n) {
    // A copy of exactly n bytes, so the sanitizer sees any read past it.
    const std::string cut = whole.substr(0, n);
    EXPECT_FALSE(decodeReply(cut)) << n;
  }
  ASSERT_TRUE(decodeReply(whole));
}

TEST(WizMessages, Pilot) {
  auto r = decodeReply(kPilotReply);
  ASSERT_TRUE(r);
  auto p = decodePilot(*r->Result);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->MAC, "a8bb50d2c1f0");
  EXPECT_TRUE(p->State);
  EXPECT_EQ(p->Dimming, 75);
  EXPECT_EQ(p->Temp, std::nullopt) << "a bulb in colour mode gives no temperature";
  EXPECT_EQ(p->R, 255);
  EXPECT_EQ(p->G, 128);
  EXPECT_EQ(p->B, 0);

  // A plug's pilot: no brightness, no colour.
  auto plug = decodePilot(OrderedJson::parse(R"({"mac":"a8bb50000001","state":false,"sceneId":0})"));
  ASSERT_TRUE(plug);
  EXPECT_FALSE(plug->State);
  EXPECT_EQ(plug->Dimming, std::nullopt);
  EXPECT_EQ(plug->R, std::nullopt);

  struct Bad {
    const char* name;
    const char* result;
  };
  const Bad bad[] = {
      {"state as text", R"({"state":"on"})"},
      {"dimming with a fraction", R"({"dimming":50.5})"},
      {"a temperature beyond 64 bits", R"({"temp":99999999999999999999})"},
      {"red as text", R"({"r":"255"})"},
      {"not an object", R"([1,2])"},
  };
  for (const Bad& b : bad) EXPECT_FALSE(decodePilot(OrderedJson::parse(b.result))) << b.name;
}

TEST(WizMessages, SystemConfigAndMAC) {
  auto c = decodeSystemConfig(OrderedJson::parse(
      R"({"mac":"a8bb50d2c1f0","homeId":4185021,"roomId":1027712,"moduleName":"ESP01_SHRGB1C_31","fwVersion":"1.22.0"})"));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->MAC, "a8bb50d2c1f0");
  EXPECT_EQ(c->ModuleName, "ESP01_SHRGB1C_31");
  EXPECT_EQ(c->FwVersion, "1.22.0");
  EXPECT_EQ(c->HomeID, 4185021);
  EXPECT_FALSE(decodeSystemConfig(OrderedJson::parse(R"({"homeId":"x"})")));

  EXPECT_EQ(macOf(OrderedJson::parse(R"({"mac":"a8bb50d2c1f0","success":true})")), "a8bb50d2c1f0");
  EXPECT_EQ(macOf(OrderedJson::parse(R"({"success":true})")), std::nullopt);
  EXPECT_EQ(macOf(OrderedJson::parse(R"({"mac":5})")), std::nullopt);
  EXPECT_EQ(macOf(OrderedJson::parse(R"("a8bb50d2c1f0")")), std::nullopt);
}

}  // namespace
}  // namespace brivanta::drivers::wiz
