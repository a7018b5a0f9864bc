/*
 * Runs the Hue client against a fake bridge that answers set paths with canned JSON and records
 * the requests it gets. Furnish loads one small home of lights, rooms, zones and devices. The
 * first test reads it back through the listing calls, then replaces single answers to reach the
 * error paths, so its steps depend on their order. The second compares the exact body and path of
 * each command sent. The last covers name cleaning and labels, which need no answers from the
 * bridge.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "internal/drivers/hue/light/hue.h"

namespace brivanta::drivers::hue::light {
namespace {

using namespace std::chrono;
using platform::Context;
using testing::FakeBridge;

// A bridge with lamps d1 (light l1), d2 (lights l2a, l2b), d3 (l3) and a
// button device; room Office holds d1 and d2; zone Reading holds l1 and l3.
void Furnish(FakeBridge& b) {
  // l2a and l2b share the owner d2, which makes one lamp with two lights. Only l3 carries a colour
  // gamut. The tests index this list, so its order matters.
  b.Set("GET", "/clip/v2/resource/light", 200, R"({"data":[
    {"id":"l1","metadata":{"name":"Desk"},"owner":{"rid":"d1","rtype":"device"},"on":{"on":true},"dimming":{"brightness":40}},
    {"id":"l2a","metadata":{"name":"Strip A"},"owner":{"rid":"d2","rtype":"device"},"on":{"on":false}},
    {"id":"l2b","metadata":{"name":"Strip B"},"owner":{"rid":"d2","rtype":"device"},"on":{"on":false}},
    {"id":"l3","metadata":{"name":"Floor"},"owner":{"rid":"d3","rtype":"device"},"on":{"on":true},
     "color":{"xy":{"x":0.3,"y":0.3},"gamut":{"red":{"x":0.7,"y":0.3},"green":{"x":0.17,"y":0.7},"blue":{"x":0.15,"y":0.05}}}}]})");
  // Room children are devices. d3 is in neither room, so l3 must end up without a room name.
  b.Set("GET", "/clip/v2/resource/room", 200, R"({"data":[
    {"id":"r1","metadata":{"name":"Office"},"children":[{"rid":"d1","rtype":"device"},{"rid":"d2","rtype":"device"}],
     "services":[{"rid":"g1","rtype":"grouped_light"}]},
    {"id":"r2","metadata":{"name":"Attic"},"children":[],"services":[]}]})");
  // Zone children are lights, the other form MakeZone has to match. The two grouped lights show
  // which of them is kept.
  b.Set("GET", "/clip/v2/resource/zone", 200, R"({"data":[
    {"id":"z1","metadata":{"name":"Reading"},"children":[{"rid":"l1","rtype":"light"},{"rid":"l3","rtype":"light"}],
     "services":[{"rid":"gz0","rtype":"grouped_light"},{"rid":"gz1","rtype":"grouped_light"}]}]})");
  // d1 lists another service before its light, so a lamp has to be recognised by looking past the
  // first service. d4 has no light at all.
  b.Set("GET", "/clip/v2/resource/device", 200, R"({"data":[
    {"id":"d1","metadata":{"name":"Desk lamp"},"services":[{"rid":"zc","rtype":"zigbee_connectivity"},{"rid":"l1","rtype":"light"}]},
    {"id":"d2","metadata":{"name":"Strip"},"services":[{"rid":"l2a","rtype":"light"},{"rid":"l2b","rtype":"light"}]},
    {"id":"d3","metadata":{"name":"Floor lamp"},"services":[{"rid":"l3","rtype":"light"}]},
    {"id":"d4","metadata":{"name":"Switch"},"services":[{"rid":"b1","rtype":"button"}]}]})");
}

TEST(HueLights, ListsRoomsZonesAndDevices) {
  FakeBridge b;
  Furnish(b);
  const Hue h = b.Client();
  auto lights = h.Lights(Context::Background());
  ASSERT_TRUE(lights) << lights.error().Text();
  ASSERT_EQ(lights->size(), 4u);
  EXPECT_EQ((*lights)[0].Room, "Office");
  // l3 belongs to d3, which no room lists; that gives an empty name and no error.
  EXPECT_EQ((*lights)[3].Room, "");
  EXPECT_TRUE(Colored((*lights)[3]));
  EXPECT_FALSE(Colored((*lights)[0]));

  // The request for a single zone has its own path, which Furnish does not set.
  b.Set("GET", "/clip/v2/resource/zone/z1", 200, R"({"data":[
    {"id":"z1","metadata":{"name":"Reading"},"children":[{"rid":"l1","rtype":"light"},{"rid":"l3","rtype":"light"}],
     "services":[{"rid":"gz0","rtype":"grouped_light"},{"rid":"gz1","rtype":"grouped_light"}]}]})");
  auto zone = h.Zone(Context::Background(), "z1");
  ASSERT_TRUE(zone) << zone.error().Text();
  EXPECT_EQ(zone->Name, "Reading");
  EXPECT_EQ(zone->LightIDs, (std::vector<std::string>{"l1", "l3"}));
  EXPECT_EQ(zone->GroupedLight, "gz1") << "the last grouped light counts";

  // The zone path is tried first for any ID, so its 404 must not end the search for r1.
  b.Set("GET", "/clip/v2/resource/zone/r1", 404, "no such zone");
  b.Set(
      "GET", "/clip/v2/resource/room/r1", 200,
      R"({"data":[{"id":"r1","metadata":{"name":"Office"},"children":[{"rid":"d1"},{"rid":"d2"}],"services":[{"rid":"g1","rtype":"grouped_light"}]}]})");
  auto room = h.Zone(Context::Background(), "r1");
  ASSERT_TRUE(room) << "a room after the zone request failed: " << room.error().Text();
  // Child d1 brings l1 and child d2 brings both l2a and l2b. These children carry no rtype, as the
  // match uses the ID alone.
  EXPECT_EQ(room->LightIDs, (std::vector<std::string>{"l1", "l2a", "l2b"}));

  // The child x matches no light. The missing "services" must not count as a decoding error, or
  // the message would be the one for an unknown ID.
  b.Set("GET", "/clip/v2/resource/zone/z9", 200,
        R"({"data":[{"id":"z9","metadata":{"name":"Void"},"children":[{"rid":"x"}]}]})");
  auto empty = h.Zone(Context::Background(), "z9");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), R"(hue: zone "Void" has no lights)");
  auto none = h.Zone(Context::Background(), "nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "hue: no zone or room with id nope");

  auto all = h.AllZones(Context::Background());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  // Zones are requested before rooms, so this order comes from the sort by name. Attic has no
  // lights and is listed all the same.
  EXPECT_EQ((*all)[0].Name, "Attic");
  EXPECT_TRUE((*all)[0].LightIDs.empty());
  EXPECT_EQ((*all)[1].Name, "Office");
  EXPECT_EQ((*all)[2].Name, "Reading");
  // This answer stays in force until Furnish runs again, so the light and device lists below are
  // also read without rooms.
  b.Set("GET", "/clip/v2/resource/room", 500, "busy");
  all = h.AllZones(Context::Background());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u) << "without rooms, the zones alone";
  lights = h.Lights(Context::Background());
  ASSERT_TRUE(lights) << "lights without rooms";
  EXPECT_EQ((*lights)[0].Room, "");

  auto devs = h.LightDevices(Context::Background());
  ASSERT_TRUE(devs);
  ASSERT_EQ(devs->size(), 3u) << "the button device is no lamp";
  EXPECT_EQ((*devs)[0].ID, "d1");
  EXPECT_EQ((*devs)[0].Room, "") << "no rooms: empty, no error";
  // Restores the room answer, after which d2 gets its room name again.
  Furnish(b);
  devs = h.LightDevices(Context::Background());
  EXPECT_EQ((*devs)[1].Room, "Office");
}

TEST(HueLights, Commands) {
  FakeBridge b;
  Furnish(b);
  b.Set("GET", "/clip/v2/resource/light/l1", 200,
        R"({"data":[{"id":"l1","on":{"on":true},"dimming":{"brightness":40}}]})");
  const Hue l1 = b.Client().WithLight("l1");
  const auto ctx = Context::Background();
  // Returns the newest request, so it must be read before anything else is sent.
  auto last = [&] { return b.Requests().back(); };
  // Bodies are compared as text, so the members must stand in the order LightBody writes them, and
  // whole brightness values without a fraction. On keeps 0.5, while Apply raises 0.2 to 1.
  struct Case {
    const char* name;
    std::function<platform::Result<void>()> send;
    std::string body;
  } const cases[] = {
      {"set nothing", [&] { return l1.Set(ctx, {}, {}); }, "{}"},
      {"set only a transition", [&] { return l1.Set(ctx, {}, seconds(2)); }, R"({"dynamics":{"duration":2000}})"},
      {"on caps at 100", [&] { return l1.On(ctx, {.Brightness = 150}, {}); },
       R"({"on":{"on":true},"dimming":{"brightness":100}})"},
      {"on keeps a small brightness", [&] { return l1.On(ctx, {.Brightness = 0.5}, {}); },
       R"({"on":{"on":true},"dimming":{"brightness":0.5}})"},
      {"off", [&] { return l1.Off(ctx, milliseconds(400)); }, R"({"on":{"on":false},"dynamics":{"duration":400}})"},
      {"apply low", [&] { return l1.Apply(ctx, {.Brightness = 0.2}, {}); }, R"({"dimming":{"brightness":1}})"},
      {"apply high", [&] { return l1.Apply(ctx, {.Brightness = 250, .Mirek = 366}, {}); },
       R"({"dimming":{"brightness":100},"color_temperature":{"mirek":366}})"},
      {"apply off", [&] { return l1.Apply(ctx, {.On = false}, seconds(1)); },
       R"({"on":{"on":false},"dynamics":{"duration":1000}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.send());
    EXPECT_EQ(last().method, "PUT");
    EXPECT_EQ(last().target, "/clip/v2/resource/light/l1");
    EXPECT_EQ(last().body, c.body);
  }
  // Reads the answer set for l1 at the top; the PUTs above do not change it.
  auto st = l1.State(ctx);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->On);
  EXPECT_EQ(st->Brightness, 40);

  ASSERT_TRUE(b.Client().GroupOff(ctx, "g1"));
  EXPECT_EQ(last().target, "/clip/v2/resource/grouped_light/g1");
  EXPECT_EQ(last().body, R"({"on":{"on":false}})");
  EXPECT_EQ(b.Client().GroupOff(ctx, "").error().Text(), "hue: no grouped light");
  b.Set("GET", "/clip/v2/resource/grouped_light/g1", 200, R"({"data":[{"id":"g1","on":{"on":true}}]})");
  EXPECT_EQ(b.Client().GroupState(ctx, "g1"), true);
  // An empty list must give an error and not read as a group that is off.
  b.Set("GET", "/clip/v2/resource/grouped_light/g1", 200, R"({"data":[]})");
  EXPECT_EQ(b.Client().GroupState(ctx, "g1").error().Text(), "hue: no grouped light g1");

  ASSERT_TRUE(b.Client().RenameDevice(ctx, "d1", "  Living   room\tlamp "));
  EXPECT_EQ(last().target, "/clip/v2/resource/device/d1");
  EXPECT_EQ(last().body, R"({"metadata":{"name":"Living room lamp"}})");
  // Both arguments are bad here; the message shows that the name is checked before the device ID.
  EXPECT_EQ(b.Client().RenameDevice(ctx, "", "").error().Text(), "hue: a name must be 1 to 32 characters");
  EXPECT_EQ(b.Client().RenameDevice(ctx, "", "Desk").error().Text(), "hue: no device to rename");
}

TEST(HueLights, Names) {
  EXPECT_EQ(DeviceName("  Living   room\tlamp ").first, "Living room lamp");
  EXPECT_FALSE(DeviceName(std::string(33, 'a')).second);
  EXPECT_TRUE(DeviceName(std::string(32, 'a')).second);
  // Eleven characters of three bytes each make 33 bytes, one over the limit, because the length is
  // counted in bytes.
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "\xe2\x82\xac";  // 33 bytes
  EXPECT_FALSE(DeviceName(eleven).second);
  // Short enough to pass the length check, so it is the byte 0xff, which cannot start a UTF-8
  // sequence, that gets it refused.
  EXPECT_FALSE(DeviceName("bad \xff byte").second);
  EXPECT_FALSE(DeviceName("   ").second);

  FakeBridge b;
  auto lamp = std::make_shared<Hue>(b.Client().WithLight("1a2b"));
  EXPECT_EQ(Labeled(lamp, "Reading").Name(), "Reading [hue:1a2b]");
  EXPECT_EQ(Labeled(lamp, "").Name(), "hue:1a2b");
  Resource r;
  r.Metadata.Name = "Desk";
  EXPECT_EQ(Where(r), "Desk");
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
