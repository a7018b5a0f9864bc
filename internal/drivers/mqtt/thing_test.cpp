#include "internal/drivers/mqtt/thing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::mqtt {
namespace {

TEST(ThingCheck, Rules) {
  const std::string types = "switch, outlet, lightbulb, contact, motion, temperature, humidity";
  struct Case {
    const char* name;
    Thing t;
    std::string err;  // empty: passes
  } const cases[] = {
      {"switch with a set topic", {.Name = "Lamp", .Type = "switch", .Set = "l/set"}, ""},
      {"switch that only reports", {.Name = "Lamp", .Type = "switch", .Get = "l"}, ""},
      {"type is case-sensitive", {.Name = "Lamp", .Type = "Switch", .Set = "l"},
       "mqtt: type \"Switch\": want one of " + types},
      {"blank name", {.Name = "  ", .Type = "outlet", .Set = "o"}, "mqtt: a outlet needs a name"},
      {"no topics", {.Name = "Lamp", .Type = "switch"}, "mqtt: Lamp needs a get or set topic"},
      {"sensor without get", {.Name = "Door", .Type = "contact", .Set = "d"},
       "mqtt: a contact reads its get topic, so Door needs one"},
      {"sensor with set", {.Name = "Hall", .Type = "motion", .Get = "h", .Set = "h/set"},
       "mqtt: a motion only reads, so Hall takes no set topic"},
      {"sensor with set brightness", {.Name = "T", .Type = "temperature", .Get = "t", .SetBrightness = "b"},
       "mqtt: a temperature only reads, so T takes no set topic"},
      {"brightness on a switch", {.Name = "S", .Type = "switch", .Set = "s", .GetBrightness = "b"},
       "mqtt: only a lightbulb has brightness topics"},
      {"wildcard set", {.Name = "S", .Type = "switch", .Set = "home/+/set"},
       "mqtt: can't publish to the wildcard topic \"home/+/set\""},
      {"wildcard set brightness", {.Name = "L", .Type = "lightbulb", .Set = "l", .SetBrightness = "l/#"},
       "mqtt: can't publish to the wildcard topic \"l/#\""},
      {"same payloads", {.Name = "S", .Type = "switch", .Set = "s", .OnValue = "1", .OffValue = "1"},
       "mqtt: S's on and off payloads are both \"1\""},
      {"on payload false, off left empty", {.Name = "O", .Type = "outlet", .Set = "o", .OnValue = "false"}, ""},
      {"lightbulb with brightness only", {.Name = "L", .Type = "lightbulb", .Get = "l", .GetBrightness = "b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.t.Check();
    if (c.err.empty()) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

TEST(ThingTopics, GetThenBrightnessOnce) {
  EXPECT_EQ((Thing{.Get = "a", .GetBrightness = "b"}.Topics()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((Thing{.Get = "a", .GetBrightness = "a"}.Topics()), (std::vector<std::string>{"a"}));
  EXPECT_EQ((Thing{.GetBrightness = "b"}.Topics()), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(Thing{.Set = "s"}.Topics().empty());
}

TEST(ThingJSON, LeavesOutEmptyKeys) {
  const Thing t{.ID = "0123456789ab", .Name = "Lamp", .Type = "switch", .Set = "l/set"};
  EXPECT_EQ(t.toJSON().dump(), R"({"id":"0123456789ab","name":"Lamp","type":"switch","set":"l/set"})");
  const Thing full{.ID = "i", .Name = "n", .Type = "lightbulb", .Get = "g", .Set = "s", .OnValue = "ON",
                   .OffValue = "OFF", .GetBrightness = "gb", .SetBrightness = "sb", .Retain = true};
  auto back = Thing::fromJSON(full.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(MqttMatch, Filters) {
  struct Case {
    const char* filter;
    const char* topic;
    bool want;
  } const cases[] = {
      {"home/+/state", "home/kitchen/state", true},
      {"home/+/state", "home/hall/state", true},
      {"home/+/state", "home/state", false},
      {"home/+/state", "home//state", true},  // an empty level is a level
      {"a/#", "a", true},
      {"a/#", "a/b", true},
      {"a/#", "a/b/c", true},
      {"a/#", "b", false},
      {"#", "x/y", true},
      {"a/#/c", "a/b/z", true},  // "#" in the middle takes the rest
      {"a/b", "a/b", true},
      {"a/b", "a/b/c", false},
      {"a/b/c", "a/b", false},
      {"a/b+", "a/bx", false},  // a wildcard inside a level is a character
      {"a/b+", "a/b+", true},
      {"+/x", "$SYS/x", true},  // "$" topics are not special
      {"a/", "a", false},
      {"a/", "a/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " ~ " + c.topic);
    EXPECT_EQ(Match(c.filter, c.topic), c.want);
  }
}

}  // namespace
}  // namespace brivanta::drivers::mqtt
