/*
 * Runs Bulb against a fake bridge that gives set answers and records the requests it gets. A test
 * that needs the lamp's state sets the GET answer for kLampPath, calls the bulb through the fake's
 * transport, then compares the result or the recorded requests. Counting the GETs of /api/config
 * shows when the identity check ran.
 */
#include "internal/drivers/hue/bulb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/lights/color.h"

namespace brivanta::drivers::hue {
namespace {

using light::testing::FakeBridge;
using platform::Context;

// Ends in the light id that Lamp() carries; if the two differ, the answers set for this path are
// never the ones asked for.
constexpr const char* kLampPath = "/clip/v2/resource/light/l1";

// Built by hand and not through Parse, so neither the defaults nor the rules of hue.json have been
// applied to it. The bridge id is the one the fake reports until a test changes it.
Config BulbConfig() {
  Config c;
  c.Hue.BridgeIP = "192.168.1.20";
  c.Hue.BridgeID = light::testing::kBridgeID;
  c.Hue.AppKey = light::testing::kKey;
  return c;
}

Light Lamp() {
  Light l;
  l.Name = "Desk";
  l.LightID = "l1";
  l.Expose = true;
  return l;
}

// A change with the parts given.
lights::Change Ch(std::optional<bool> on, std::optional<double> bri, std::optional<int> mired = std::nullopt,
                  std::optional<double> hue = std::nullopt, std::optional<double> sat = std::nullopt) {
  return lights::Change{on, bri, mired, hue, sat};
}

// The parts go in right after the dimming block, so they must be empty or begin with a comma. The
// lamp is on at 42.5 percent in each document made here.
std::string LampDoc(const std::string& parts) {
  return R"({"data":[{"id":"l1","on":{"on":true},"dimming":{"brightness":42.5})" + parts + "}]}";
}

int Count(const FakeBridge& b, const std::string& method, const std::string& target) {
  int n = 0;
  // Each comparison adds 0 or 1; the target must match in full.
  for (const auto& r : b.Requests()) n += r.method == method && r.target == target;
  return n;
}

TEST(HueBulb, CapsFromTheLampsParts) {
  const std::string gamut =
      R"("gamut":{"red":{"x":0.7,"y":0.3},"green":{"x":0.17,"y":0.7},"blue":{"x":0.15,"y":0.05}})";
  // Fields left out of want keep their defaults, so the white-only row expects no temperature
  // range and no colour.
  struct Case {
    std::string name, parts;
    lights::Caps want;
  } cases[] = {
      {"white only", "", {.Dim = true}},
      {"ranged temperature",
       R"(,"color_temperature":{"mirek":300,"mirek_valid":true,"mirek_schema":{"mirek_minimum":153,"mirek_maximum":454}})",
       {.Dim = true, .CT = true, .MinMired = 153, .MaxMired = 454}},
      {"schema missing",
       R"(,"color_temperature":{"mirek":null,"mirek_valid":false})",
       {.Dim = true, .CT = true, .MinMired = 153, .MaxMired = 500}},
      {"schema inverted",
       R"(,"color_temperature":{"mirek":300,"mirek_valid":true,"mirek_schema":{"mirek_minimum":454,"mirek_maximum":200}})",
       {.Dim = true, .CT = true, .MinMired = 153, .MaxMired = 500}},
      {"colour and temperature",
       R"(,"color":{"xy":{"x":0.3,"y":0.3},)" + gamut +
           R"(},"color_temperature":{"mirek":250,"mirek_valid":true,"mirek_schema":{"mirek_minimum":160,"mirek_maximum":400}})",
       {.Dim = true, .CT = true, .MinMired = 160, .MaxMired = 400, .Color = true}},
  };
  FakeBridge b;
  const auto transport = b.Transport();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.Set("GET", kLampPath, 200, LampDoc(c.parts));
    // A new bulb for each row, so nothing learned about the bridge carries over from the row
    // before.
    Bulb bulb(BulbConfig(), Lamp(), {}, transport);
    auto got = bulb.Caps(Context::Background());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// One bulb serves the whole test while the lamp's answer is swapped under it, so each State must
// come from a new GET and not from a kept value.
TEST(HueBulb, StateInTemperatureOrColourMode) {
  FakeBridge b;
  Bulb bulb(BulbConfig(), Lamp(), {}, b.Transport());
  const Context ctx = Context::Background();

  b.Set("GET", kLampPath, 200,
        LampDoc(R"(,"color":{"xy":{"x":0.2,"y":0.6}},"color_temperature":{"mirek":366,"mirek_valid":true})"));
  auto s = bulb.State(ctx);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->On);
  EXPECT_DOUBLE_EQ(s->Brightness, 42.5);
  EXPECT_EQ(s->Mired, 366);
  EXPECT_FALSE(s->HasColor) << "a valid mirek wins over the colour";

  // The same 366 is still in the answer but marked as not valid, so the number must be ignored and
  // the colour used instead.
  b.Set("GET", kLampPath, 200,
        LampDoc(R"(,"color":{"xy":{"x":0.2,"y":0.6}},"color_temperature":{"mirek":366,"mirek_valid":false})"));
  s = bulb.State(ctx);
  ASSERT_TRUE(s) << s.error().Text();
  // The expected values come from the same conversion State uses, so this checks that x and y are
  // passed on correctly, not the colour arithmetic itself.
  const lights::HS want = lights::XYToHS(0.2, 0.6);
  EXPECT_EQ(s->Mired, 0);
  EXPECT_TRUE(s->HasColor);
  EXPECT_DOUBLE_EQ(s->Hue, want.Hue);
  EXPECT_DOUBLE_EQ(s->Sat, want.Sat);

  b.Set("GET", kLampPath, 200, LampDoc(""));
  s = bulb.State(ctx);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->Mired, 0);
  EXPECT_FALSE(s->HasColor);

  // A refused read must come back as an error, not as a default state that would look like a lamp
  // that is off.
  b.Set("GET", kLampPath, 503, "busy");
  s = bulb.State(ctx);
  EXPECT_FALSE(s);
}

// Bodies are compared as whole strings, so the order of the members counts and so does each part
// that must be absent. The duration of 400 is kBulbTransition. A change that loses its only part,
// such as saturation alone, is still sent, with nothing but the transition in it.
TEST(HueBulb, ApplySendsWhatTheChangeHolds) {
  struct Case {
    std::string name;
    lights::Change change;
    std::string body;
  } cases[] = {
      {"off drops the rest", Ch(false, 40, 300, 0, 100), R"({"on":{"on":false},"dynamics":{"duration":400}})"},
      {"on with brightness and mired", Ch(true, 40, 300),
       R"({"on":{"on":true},"dimming":{"brightness":40},"color_temperature":{"mirek":300},"dynamics":{"duration":400}})"},
      {"hue alone sends no colour", Ch(std::nullopt, 10, std::nullopt, 120),
       R"({"dimming":{"brightness":10},"dynamics":{"duration":400}})"},
      {"saturation alone sends no colour", Ch(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 50),
       R"({"dynamics":{"duration":400}})"},
  };
  FakeBridge b;
  Bulb bulb(BulbConfig(), Lamp(), {}, b.Transport());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bulb.Apply(Context::Background(), c.change));
    // The identity check comes before the write, so the PUT is the last request recorded.
    const auto reqs = b.Requests();
    ASSERT_EQ(reqs.back().method, "PUT");
    EXPECT_EQ(reqs.back().target, kLampPath);
    EXPECT_EQ(reqs.back().body, c.body);
  }

  // A colour goes as one xy point (inside the lamp's gamut, here gamut C).
  ASSERT_TRUE(bulb.Apply(Context::Background(), Ch(std::nullopt, std::nullopt, std::nullopt, 0, 100)));
  const std::string body = b.Requests().back().body;
  EXPECT_NE(body.find(R"("color":{"xy":)"), std::string::npos) << body;
  // The change held no mired, so no temperature may travel beside the colour.
  EXPECT_EQ(body.find("mirek"), std::string::npos) << body;
}

TEST(HueBulb, IdentityCheckedAgainAfterAFailure) {
  FakeBridge b;
  b.Set("GET", kLampPath, 200, LampDoc(""));
  Bulb bulb(BulbConfig(), Lamp(), {}, b.Transport());
  const Context ctx = Context::Background();

  ASSERT_TRUE(bulb.State(ctx));
  ASSERT_TRUE(bulb.State(ctx));
  // Reads and writes share the one identity flag: three successes, two reads and a write, cost a
  // single check.
  ASSERT_TRUE(bulb.Apply(ctx, Ch(true, std::nullopt)));
  EXPECT_EQ(Count(b, "GET", "/api/config"), 1) << "a success keeps the identity";

  b.Set("GET", kLampPath, 500, "oops");
  // The flag is still set when this call starts, so it fails on the lamp's 500 without a second
  // look at /api/config; the count goes to 2 only with the State after it.
  EXPECT_FALSE(bulb.State(ctx));
  b.Set("GET", kLampPath, 200, LampDoc(""));
  ASSERT_TRUE(bulb.State(ctx));
  EXPECT_EQ(Count(b, "GET", "/api/config"), 2) << "the failure made the next operation check again";
}

TEST(HueBulb, WrongBridgeIsNeverWritten) {
  FakeBridge b;
  b.Set("GET", kLampPath, 200, LampDoc(""));
  {
    // The fake's own lock guards its fields against the side that answers requests.
    std::lock_guard lk(b.mu);
    b.bridgeid = "001788FFFE0000AA";
  }
  // The certificate still names the configured bridge, so only the
  // identity answer tells them apart.
  Bulb bulb(BulbConfig(), Lamp(), {}, b.Transport());
  auto r = bulb.Apply(Context::Background(), Ch(true, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), light::ErrWrongBridge));
  EXPECT_EQ(r.error().Text(),
            "light: wrong bridge: 192.168.1.20 is 001788FFFE0000AA, hue.json expects 001788FFFE000001");
  EXPECT_EQ(b.Puts(), 0u);
  // The first failure left the identity unproven, so Caps checks again and stops there; the zero
  // count below shows that not even a read of the lamp went out.
  EXPECT_FALSE(bulb.Caps(Context::Background()));
  EXPECT_EQ(Count(b, "GET", kLampPath), 0);

  {
    std::lock_guard lk(b.mu);
    b.bridgeid = light::testing::kBridgeID;
  }
  // The same bulb recovers by itself: the flag was never set, so this call checks anew, passes and
  // writes.
  EXPECT_TRUE(bulb.Apply(Context::Background(), Ch(true, std::nullopt))) << "the right bridge answers again";
}

}  // namespace
}  // namespace brivanta::drivers::hue
