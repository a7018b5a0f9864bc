/*
 * Runs the decoders and parseTurns on literal JSON texts and checks both what is read and the
 * exact wording of the errors. The refusals and the lists sit in tables whose rows carry the input
 * and the expected outcome, and SCOPED_TRACE names the failing row. Two attitudes are covered: a
 * light, list or reference with a wrong member fails as a whole, while the event stream drops what
 * it cannot use and goes on reading.
 */
#include "internal/drivers/hue/light/decode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::hue::light {
namespace {

namespace json = platform::json;

// Dereferences the parse result without a check, so it is only for literals that are valid JSON.
json::Json parsed(const char* text) { return *json::Parse(text); }

// A member of the wrong kind fails the whole answer, naming the member and,
// for scalars, the type it should have had; the first in the record's
// layout is the one named.
TEST(HueDecode, LightRefusals) {
  struct Case {
    const char* json;
    const char* err;
  };
  // Wrong scalars are reported with the expected type, wrong objects without it, and mirek has a
  // text of its own. min_dim_level comes first in its JSON, yet brightness is reported, because
  // the binding order decides. 4294967662 is 2^32 + 366, which a cast to a 32-bit int could turn
  // into a plausible 366, and 18446744073709551615 is the largest unsigned 64-bit value, past
  // int64. 1e300 is a number but too large for int, and gets the same text as a wrong type.
  const Case cases[] = {
      {"5", "json: cannot unmarshal number into a light"},
      {"null", "json: cannot unmarshal null into a light"},
      {R"({"id":1})", "json: cannot unmarshal number into field id of type string"},
      {R"({"id_v1":[]})", "json: cannot unmarshal array into field id_v1 of type string"},
      {R"({"metadata":[]})", "json: cannot unmarshal array into field metadata"},
      {R"({"metadata":{"name":true}})", "json: cannot unmarshal boolean into field name of type string"},
      {R"({"owner":"x"})", "json: cannot unmarshal string into field owner"},
      {R"({"owner":{"rtype":3}})", "json: cannot unmarshal number into field rtype of type string"},
      {R"({"on":{"on":1}})", "json: cannot unmarshal number into field on of type bool"},
      {R"({"dimming":{"min_dim_level":"x","brightness":true}})",
       "json: cannot unmarshal boolean into field brightness of type number"},
      {R"({"color":{"xy":1}})", "json: cannot unmarshal number into field xy"},
      {R"({"color":{"gamut":{"red":{"x":"a"}}}})", "json: cannot unmarshal string into field x of type number"},
      {R"({"color":{"gamut":{"blue":null,"green":2}}})", "json: cannot unmarshal number into field green"},
      {R"({"color":{"gamut":7}})", "json: cannot unmarshal number into field gamut"},
      {R"({"color":{"gamut_type":{}}})", "json: cannot unmarshal object into field gamut_type of type string"},
      {R"({"color_temperature":{"mirek":1.5}})", "json: cannot unmarshal number into field mirek"},
      {R"({"color_temperature":{"mirek":"1"}})", "json: cannot unmarshal string into field mirek"},
      {R"({"color_temperature":{"mirek":4294967662}})", "json: cannot unmarshal number into field mirek"},
      {R"({"color_temperature":{"mirek":18446744073709551615}})", "json: cannot unmarshal number into field mirek"},
      {R"({"color_temperature":{"mirek_schema":{"mirek_minimum":1e300}}})",
       "json: cannot unmarshal number into field mirek_minimum of type number"},
      {R"({"color_temperature":{"mirek_schema":{"mirek_maximum":"x"}}})",
       "json: cannot unmarshal string into field mirek_maximum of type number"},
      {R"({"on":1,"id":2})", "json: cannot unmarshal number into field id of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = decode::Light(parsed(c.json));
    // ASSERT and not EXPECT, as the next line reads the error, which exists only on failure.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
  }
}

// Beyond plain values this covers a key in another case (ID_v1), a member the record does not have
// (extra), a null mirek that ends as no value, and a mirek_maximum of 500.9 that is cut to 500.
TEST(HueDecode, ALightWhole) {
  auto r = decode::Light(parsed(R"({"id":"l1","ID_v1":"/lights/1","metadata":{"name":"Desk"},
      "owner":{"rid":"d1","rtype":"device"},"on":{"on":true},"dimming":{"brightness":42.5,"min_dim_level":0.2},
      "color":{"xy":{"x":0.3,"y":0.4},"gamut":{"red":{"x":0.7,"y":0.3},"green":{"x":0.2,"y":0.7},
      "blue":{"x":0.15,"y":0.05}},"gamut_type":"C"},
      "color_temperature":{"mirek":null,"mirek_valid":false,"mirek_schema":{"mirek_minimum":153,"mirek_maximum":500.9}},
      "extra":[1]})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->ID, "l1");
  EXPECT_EQ(r->IDv1, "/lights/1");
  EXPECT_EQ(r->Metadata.Name, "Desk");
  EXPECT_EQ(r->Owner.RID, "d1");
  EXPECT_TRUE(r->On.On);
  EXPECT_EQ(r->Dimming.Brightness, 42.5);
  EXPECT_EQ(r->Dimming.MinDimLevel, 0.2);
  // Color is dereferenced below, so the test has to stop here when it is absent.
  ASSERT_TRUE(r->Color.has_value());
  EXPECT_EQ(r->Color->XY, (XY{0.3, 0.4}));
  ASSERT_TRUE(r->Color->Gamut.has_value());
  EXPECT_EQ(r->Color->Gamut->Blue, (XY{0.15, 0.05}));
  EXPECT_EQ(r->Color->Type, "C");
  ASSERT_TRUE(r->ColorTemperature.has_value());
  EXPECT_FALSE(r->ColorTemperature->Mirek.has_value());
  EXPECT_EQ(r->ColorTemperature->MirekSchema.Min, 153);
  EXPECT_EQ(r->ColorTemperature->MirekSchema.Max, 500);

  // A null colour leaves no block, while a colour temperature with nothing but mirek still creates
  // one.
  auto bare = decode::Light(parsed(R"({"color":null,"color_temperature":{"mirek":366}})"));
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_FALSE(bare->Color.has_value());
  ASSERT_TRUE(bare->ColorTemperature.has_value());
  EXPECT_EQ(bare->ColorTemperature->Mirek, 366);
}

TEST(HueDecode, ListsAndReferences) {
  // run reduces each decoder to the number of entries read, so three different result types fit
  // into one table.
  struct Case {
    const char* name;
    std::function<platform::Result<std::size_t>()> run;  // the count read
    const char* err;                                      // empty: read
    std::size_t count;
  };
  auto lights = [](const char* text) {
    // The pointer is copied into the closure, which runs only in the loop below; it stays valid
    // because the texts are string literals.
    return [text]() -> platform::Result<std::size_t> {
      auto r = decode::Lights(parsed(text));
      if (!r) return platform::Fail(r.error());
      return r->size();
    };
  };
  auto refs = [](const char* text) {
    return [text]() -> platform::Result<std::size_t> {
      // The key is asked for in lower case; the row with "Services" still finds it through the
      // case folding, and so reports the wrong kind instead of an absent list.
      auto r = decode::Refs(parsed(text), "services");
      if (!r) return platform::Fail(r.error());
      return r->size();
    };
  };
  auto list = [](const char* text) {
    return [text]() -> platform::Result<std::size_t> {
      auto r = decode::List(parsed(text));
      if (!r) return platform::Fail(r.error());
      return r->size();
    };
  };
  // A null list counts as empty, but a null entry is refused for lights and references. List alone
  // takes it as an element, which is why its first row counts 4.
  const Case cases[] = {
      {"lights: null is none", lights("null"), "", 0},
      {"lights: not a list", lights(R"("x")"), "json: cannot unmarshal string into a list", 0},
      {"lights: a null light", lights("[{},null]"), "json: cannot unmarshal null into a light", 0},
      {"lights: two", lights(R"([{"id":"a"},{}])"), "", 2},
      {"refs: absent", refs("{}"), "", 0},
      {"refs: null", refs(R"({"services":null})"), "", 0},
      {"refs: not a list", refs(R"({"Services":{}})"), "json: cannot unmarshal object into a list", 0},
      {"refs: not an object", refs(R"({"services":[{},1]})"), "json: cannot unmarshal number into a reference", 0},
      {"refs: a null one", refs(R"({"services":[null]})"), "json: cannot unmarshal null into a reference", 0},
      {"refs: a bad member", refs(R"({"services":[{"rid":1}]})"),
       "json: cannot unmarshal number into field rid of type string", 0},
      {"refs: two", refs(R"({"services":[{"rid":"a"},{"rtype":"b"}]})"), "", 2},
      {"list: any elements", list(R"([1,null,"a",{}])"), "", 4},
      {"list: null", list("null"), "", 0},
      {"list: not a list", list("true"), "json: cannot unmarshal boolean into a list", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.run();
    // An empty err marks a row that must succeed; the others end in this branch, before the value
    // is read.
    if (*c.err != '\0') {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.count);
  }

  // On its own a null reference is refused, unlike a null list of references, which reads as
  // empty.
  auto ref = decode::Ref(parsed("null"));
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().Text(), "json: cannot unmarshal null into a reference");
  // The case folding holds for nested keys too, so NAME is found inside metadata.
  auto name = decode::MetaName(parsed(R"({"metadata":{"NAME":"Hall"}})"));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Hall");
  auto text = decode::Text(parsed(R"({"description":null})"), "description");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

// Events that are not a dial's turn are passed over, whatever is wrong with
// them, and the rest of the stream is still read.
TEST(HueDecode, TurnsPassOverWhatIsNoTurn) {
  // The one good turn. It is expected below as {"ok", true, 2, false}: clock_wise gives the first
  // true, and the action repeat gives false at the end, where start would give true.
  const char* kTurn = R"({"type":"relative_rotary","id":"ok","relative_rotary":{"rotary_report":
      {"action":"repeat","rotation":{"direction":"clock_wise","steps":2}}}})";
  // The rows range from entries that are no object, through a missing id, to a missing or mistyped
  // report, action or rotation and a fractional step count. The row with 7 as its rotary_report
  // yields no turn although a last_event with a rotation stands beside it.
  const char* notTurns[] = {
      "null",
      "[1]",
      R"({"type":"relative_rotary","relative_rotary":{"rotary_report":{"action":"start","rotation":{"direction":"clock_wise"}}}})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":5})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":{}})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":{"rotary_report":{"action":1,"rotation":{"direction":"clock_wise"}}}})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":{"rotary_report":{"action":"start"}}})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":{"rotary_report":{"action":"start","rotation":null}}})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":{"rotary_report":{"rotation":{"direction":"clock_wise","steps":1.5}}}})",
      R"({"type":"relative_rotary","id":"x","relative_rotary":{"rotary_report":7,"last_event":{"rotation":{"direction":"clock_wise"}}}})",
      R"({"type":["relative_rotary"],"id":"x"})",
  };
  for (const char* bad : notTurns) {
    SCOPED_TRACE(bad);
    // The bad entry stands before the good one, so a reader that gave up there would lose the
    // turn. The second event has an object where data is otherwise a list, and must not spoil the
    // first. fmt turns {{ and }} into single braces.
    const std::string events = fmt::format(R"([{{"type":"update","data":[{},{}]}},{{"type":"update","data":{{}}}}])",
                                           bad, kTurn);
    EXPECT_EQ(parseTurns(events), (std::vector<Turn>{{"ok", true, 2, false}}));
  }
  // Without its own report a turn falls back on the dial's last event; no
  // steps count as none.
  EXPECT_EQ(parseTurns(R"([{"type":"update","data":[{"type":"relative_rotary","id":"d",
      "relative_rotary":{"rotary_report":null,"last_event":{"action":"start","rotation":{"direction":"counter_clock_wise"}}}}]}])"),
            (std::vector<Turn>{{"d", false, 0, true}}));
  // A top level that is an object and not an array gives no turns and no failure.
  EXPECT_TRUE(parseTurns(R"({"type":"update"})").empty());
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
