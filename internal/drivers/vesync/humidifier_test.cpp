/*
 * Tests the model table, the status decoder and the command builders as plain functions, then runs
 * a Humidifier with a real Client against a fake cloud. The last test joins the pieces: it reads a
 * status, sends commands and looks at the request the cloud received.
 */
#include "internal/drivers/vesync/humidifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/vesync/fake_cloud_test.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::vesync {
namespace {

using nlohmann::json;

TEST(VeSyncModels, PrefixPicksTheRow) {
  struct tc {
    const char* type;
    const char* name;
    int family;
  };
  // LUH-A602S and LUH-A603S share a name but differ in family, so the name check alone wouldn't
  // notice a mix-up of the two rows. The lower-case entry covers matching in any case.
  const tc cases[] = {{"LUH-A602S-WUS", "LV600S", 1},       {"luh-a603s-weu", "LV600S", 2},
                      {"Classic300S", "Classic300S", 1},    {"LUH-D301S-WEU", "Dual200S", 1},
                      {"LUH-M101S-WUS", "OasisMist 1000S", 2}, {"LEH-S602S-WUSR", "Superior 6000S", 2},
                      {"LEH-B381S-WUS", "Sprout", 2}};
  for (const tc& t : cases) {
    auto m = ModelFor(t.type);
    ASSERT_TRUE(m) << t.type;
    EXPECT_EQ(m->Name, t.name) << t.type;
    EXPECT_EQ(m->Family, t.family) << t.type;
    // The table rows hold 0 for both limits, so this checks the defaults that ModelFor puts in.
    EXPECT_EQ(m->MinRH, 30);
    EXPECT_EQ(m->MaxRH, 80);
  }
  // "LUH" and the empty string are shorter than every prefix in the table: the type must begin
  // with the prefix, not the other way round.
  for (const char* other : {"Core300S", "LAP-C201S", "ESWL01", "", "LUH"}) EXPECT_FALSE(ModelFor(other)) << other;
  EXPECT_EQ(ModelFor("Dual200S")->MistMax, 2);
  EXPECT_EQ(ModelFor("Classic200S")->Modes.count("sleep"), 0u);
}

TEST(VeSyncModels, ModeNames) {
  // The optional is dereferenced unchecked, so the type named here must stay in the table.
  const Model lv = *ModelFor("LUH-A603S");
  EXPECT_EQ(lv.ModeOf("humidity"), "auto");
  EXPECT_EQ(lv.ModeOf("manual"), "manual");
  // A mode text outside the map passes through unchanged.
  EXPECT_EQ(lv.ModeOf("turbo"), "turbo");
  EXPECT_EQ(ModelFor("LEH-S601S")->ModeOf("autoPro"), "auto");
}

TEST(VeSyncStatus, Decodes) {
  struct tc {
    int family;
    const char* raw;
    Status want;
  };
  // Fields not named in an expected Status keep their defaults, and the comparison covers all
  // fields, so each row also checks that nothing else was set. The configuration rows show the
  // nested target winning at 55 and being passed over at 0.
  const tc cases[] = {
      {1, R"({"enabled":true,"humidity":41,"mist_virtual_level":3,"mode":"manual","water_lacks":true,"target_humidity":45})",
       {.On = true, .Humidity = 41, .Target = 45, .Mode = "manual", .Mist = 3, .WaterLacks = true, .TankLifted = false}},
      {1, R"({"target_humidity":45,"configuration":{"auto_target_humidity":55}})", {.Target = 55}},
      {1, R"({"target_humidity":45,"configuration":{"auto_target_humidity":0}})", {.Target = 45}},
      {1, R"({"water_tank_lifted":true,"extra":[1]})", {.TankLifted = true}},
      {2, R"({"powerSwitch":1,"humidity":50,"targetHumidity":60,"virtualLevel":4,"workMode":"humidity","waterLacksState":1,"waterTankLifted":0})",
       {.On = true, .Humidity = 50, .Target = 60, .Mode = "humidity", .Mist = 4, .WaterLacks = true, .TankLifted = false}},
      {2, R"({"powerSwitch":2})", {.On = false}},
  };
  for (const tc& t : cases) {
    auto s = DecodeStatus(t.family, json::parse(t.raw));
    ASSERT_TRUE(s) << t.raw << ": " << s.error().Text();
    EXPECT_EQ(*s, t.want) << t.raw;
  }
  // A present field of the wrong type is an error, unlike a missing one, and so is a document that
  // isn't an object.
  EXPECT_FALSE(DecodeStatus(1, json::parse(R"({"enabled":"yes"})")));
  EXPECT_FALSE(DecodeStatus(2, json::parse(R"({"humidity":"50"})")));
  EXPECT_FALSE(DecodeStatus(1, json::parse("[1]")));
  // The family is refused even though the empty object would decode for families 1 and 2.
  auto bad = DecodeStatus(3, json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "vesync: unknown family 3");
}

TEST(VeSyncCommands, PerFamily) {
  // One model of family 1 and two of family 2; the third is there because its mist method has a
  // name of its own.
  const Model one = *ModelFor("LUH-A602S"), two = *ModelFor("LUH-A603S"), oasis = *ModelFor("LUH-M101S");
  EXPECT_EQ(PowerCommand(one, true).Data, json({{"enabled", true}, {"id", 0}}));
  // Off must go out as the number 0 in family 2, where family 1 sends a boolean.
  EXPECT_EQ(PowerCommand(two, false).Data, json({{"powerSwitch", 0}, {"switchIdx", 0}}));
  EXPECT_EQ(TargetCommand(one, 45).Data, json({{"target_humidity", 45}}));
  EXPECT_EQ(TargetCommand(two, 45).Data, json({{"targetHumidity", 45}}));
  EXPECT_EQ(ModeCommand(two, "humidity").Data, json({{"workMode", "humidity"}}));
  EXPECT_EQ(ModeCommand(one, "sleep").Data, json({{"mode", "sleep"}}));
  EXPECT_EQ(MistCommand(one, 3).Method, "setVirtualLevel");
  EXPECT_EQ(MistCommand(one, 3).Data, json({{"id", 0}, {"level", 3}, {"type", "mist"}}));
  EXPECT_EQ(MistCommand(two, 3).Method, "setVirtualLevel");
  // Same data layout as the other family 2 model, but another method name.
  EXPECT_EQ(MistCommand(oasis, 3).Method, "virtualLevel");
  EXPECT_EQ(MistCommand(oasis, 3).Data, json({{"levelIdx", 0}, {"virtualLevel", 3}, {"levelType", "mist"}}));
}

TEST(VeSyncHumidifier, StatusThroughTheCloud) {
  // The cloud and the clock are declared before the client that uses them, and the client before
  // the Humidifier that points to it, so each outlives its user.
  testing::fakeCloud cloud;
  platform::testing::FakeClock clock;
  Client c;
  c.PasswordMD5 = PasswordMD5("password");
  c.Clock = &clock;
  c.Where = cloud.Where();
  const auto ctx = platform::Context::Background();
  const Humidifier h{&c, Device{.CID = "c1", .Type = "LUH-A603S-WUS"}, *ModelFor("LUH-A603S-WUS")};

  cloud.statusWhat = R"({"powerSwitch":1,"humidity":38,"targetHumidity":50,"virtualLevel":2,"workMode":"humidity"})";
  auto s = h.Status(ctx);
  ASSERT_TRUE(s) << s.error().Text();
  // The cloud said "humidity"; the LV600S row of family 2 turns that into "auto", which
  // DecodeStatus alone would not do.
  EXPECT_EQ(s->Mode, "auto");
  EXPECT_EQ(s->Humidity, 38);

  for (const char* empty : {"{}", "null"}) {
    cloud.statusWhat = empty;
    s = h.Status(ctx);
    ASSERT_FALSE(s) << empty;
    EXPECT_EQ(s.error().Text(), "vesync: the humidifier sent an empty status");
  }
  // An array isn't caught as an empty status, yet it has no named fields to read, so the call must
  // still fail. The error's text is left open.
  cloud.statusWhat = "[1]";
  EXPECT_FALSE(h.Status(ctx));

  ASSERT_TRUE(h.Send(ctx, MistCommand(h.Model, 5)));
  // The last request recorded is the mist command just sent, with the method and data inside its
  // payload.
  const auto sent = cloud.at("/cloud/v2/deviceManaged/bypassV2").back().body["payload"];
  EXPECT_EQ(sent["method"], "setVirtualLevel");
  EXPECT_EQ(sent["data"]["virtualLevel"], 5);
  // From here on the cloud answers with an error code of its own, which must reach the caller of
  // Send as an API error with the code intact.
  cloud.inner = {{"code", -1}, {"msg", "offline"}};
  auto r = h.Send(ctx, PowerCommand(h.Model, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(AsAPIError(r.error())->Code, -1);
}

}  // namespace
}  // namespace brivanta::drivers::vesync
