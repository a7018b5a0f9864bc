/*
 * Feeds hue.json texts to Parse and compares the Config, or the error text word for word, with
 * what is expected. Most checks are tables: a row holds a text and its error, and the loop traces
 * the row's name before checking it. With builds most of those texts by patching one valid
 * document, so a row shows just what it changes. Separate tests cover reading from disk, the
 * values filled in for absent keys, and which start a catch-up may still run around midnight.
 */
#include "internal/drivers/hue/config.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/tz.h"

namespace brivanta::drivers::hue {
namespace {

using namespace std::chrono;

// Uses complete literal texts for the bridge block. An ID is stored in upper case, and a timeout
// that is absent or "0" becomes 10 s. The number 10 and the text "10" both fail, the first for not
// being a string, the second for lacking a unit.
TEST(HueConfig, Parse) {
  struct Case {
    const char* name;
    std::string text;
    // A trailing "..." asks for a prefix match: "hue.json: json: ..." accepts whatever follows
    // "hue.json: json: ". Other texts must match in full.
    std::string err;  // empty: success
    std::string id;
    nanoseconds timeout;
  } const cases[] = {
      {"lower-case ID kept in capitals",
       R"({"hue":{"bridge_ip":"192.168.1.20","bridge_id":"001788fffe00abcd","app_key":"k"}})", "", "001788FFFE00ABCD",
       seconds(10)},
      {"timeout", R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"25s"}})", "",
       "001788FFFE00ABCD", seconds(25)},
      {"zero timeout takes the default",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"0"}})", "",
       "001788FFFE00ABCD", seconds(10)},
      {"keys in another case, lights and fades kept",
       R"({"Hue":{"Bridge_IP":"h","bridge_id":"001788FFFE00ABCD","APP_KEY":"k"},"lights":[],"fades":[],"dials":false})",
       "", "001788FFFE00ABCD", seconds(10)},
      {"text after the object is not read",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k"}} trailing)", "", "001788FFFE00ABCD",
       seconds(10)},
      {"timeout as a number",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":10}})",
       "hue.json: duration must be a string like \"25s\": ...",
       "",
       {}},
      {"timeout without a unit",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":"10"}})",
       R"(hue.json: time: missing unit in duration "10")",
       "",
       {}},
      {"no app key",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD"}})",
       "hue.json: hue needs bridge_ip and app_key",
       "",
       {}},
      {"no address",
       R"({"hue":{"bridge_id":"001788FFFE00ABCD","app_key":"k"}})",
       "hue.json: hue needs bridge_ip and app_key",
       "",
       {}},
      {"15 digits",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABC","app_key":"k"}})",
       "hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home",
       "",
       {}},
      {"17 digits",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCDE","app_key":"k"}})",
       "hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home",
       "",
       {}},
      {"a letter past F",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCG","app_key":"k"}})",
       "hue.json: hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home",
       "",
       {}},
      {"unknown key",
       R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","port":1}})",
       R"(hue.json: json: unknown field "port")",
       "",
       {}},
      {"not JSON", "{", "hue.json: json: ...", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    // Ends the whole test, not just this row, on a mismatch. Past this point got and err agree on
    // success or failure, so the branches can choose their check from either.
    ASSERT_EQ(got.has_value(), c.err.empty()) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(got->Hue.BridgeID, c.id);
      EXPECT_EQ(got->Hue.Timeout, c.timeout);
    } else if (c.err.ends_with("...")) {
      EXPECT_TRUE(got.error().Text().starts_with(c.err.substr(0, c.err.size() - 3))) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// Takes one path through three states: missing, a valid file, then a directory of the same name.
// Load answers with an empty optional, a Config and an error, and callers must be able to tell the
// first from the last.
TEST(HueConfig, LoadAndTheBridgeClient) {
  // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/brivanta-hue-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto none = Load(dir + "/hue.json");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value()) << "a missing file is no configuration and no error";
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before Load opens it.
  std::ofstream(dir + "/hue.json")
      << R"({"hue":{"bridge_ip":"fe80::1","bridge_id":"001788fffe00abcd","app_key":"k","timeout":"3s"}})";
  auto some = Load(dir + "/hue.json");
  ASSERT_TRUE(some && some->has_value());
  // The file has the ID in lower case and a timeout other than the default 10 s, so the checks
  // below show that the client gets the parsed values, not raw text or defaults.
  const light::Hue h = (*some)->BridgeClient({}, nullptr);
  EXPECT_EQ(h.BridgeIP, "fe80::1");
  EXPECT_EQ(h.BridgeID, "001788FFFE00ABCD");
  EXPECT_EQ(h.AppKey, "k");
  EXPECT_EQ(h.Timeout, seconds(3));
  // The file has to go first: a directory cannot be created under a name that a file still holds.
  std::filesystem::remove(dir + "/hue.json");
  std::filesystem::create_directory(dir + "/hue.json");
  // A directory exists but cannot be read as a file, so this must not pass for a missing
  // configuration.
  EXPECT_FALSE(Load(dir + "/hue.json")) << "another read error is returned";
  std::filesystem::remove_all(dir);
}

// A valid file with one light and one fade, patched per case.
std::string With(const std::string& fadePatch, const std::string& docPatch = "{}") {
  // The fade names no light and relies on Desk being the only one; a patch that adds a second
  // light must also name one to stay valid. The 1h ramp is what the length rows are measured
  // against, such as the step of 2h.
  nlohmann::json doc = nlohmann::json::parse(R"({
    "hue":{"bridge_ip":"192.168.1.20","bridge_id":"001788FFFE00ABCD","app_key":"k"},
    "lights":[{"name":"Desk","light_id":"l1"}],
    "fades":[{"name":"Evening","fade":"1h"}]})");
  // A merge patch (RFC 7396) merges objects key by key, removes a key set to null and replaces
  // arrays whole. So {"fade":null} yields a fade without a length, and Parse never sees the null.
  doc["fades"][0].merge_patch(nlohmann::json::parse(fadePatch));
  // Applied second, so a document patch with its own "fades" discards the patched fade.
  // {"hue":{"app_key":""}} empties the key but keeps the address and ID, while a "lights" array
  // drops Desk unless it lists it again.
  doc.merge_patch(nlohmann::json::parse(docPatch));
  return doc.dump();
}

// Expects the exact text of the first broken rule, so a patch must satisfy whatever is checked
// earlier. The 24h row sets off_at_end, or its hold would fail first, and 23h + 1h = 24h is not
// under 24h. Lights are judged before fades: one bulb listed twice without expose passes the light
// rules and fails at the fade, which has two lights to choose from.
TEST(HueConfig, EveryRule) {
  // With two lights a fade's missing light is no longer filled in, so the fade has to say which
  // one it means.
  const std::string two = R"({"lights":[{"name":"Desk","light_id":"l1"},{"name":"Lamp","light_id":"l2"}]})";
  struct Case {
    // A leading number groups the rows: 1 and 2 are the bridge, 3 the lights, 4 the fades.
    const char* name;
    // Points can fail on their sum: 0.5,0.6 adds up to 1.1 and 0.8,0.8 to 1.6, both above 1. Some
    // rows lean on a default: the wander_period of 30s is too short because the step is filled in
    // as a minute.
    std::string text;
    // The repeated name without a length expects the length error, so a fade's own rules run
    // before the check for two fades of one name.
    std::string err;  // after "hue.json: "; empty: valid
  } const cases[] = {
      {"valid", With("{}"), ""},
      {"1 no key", With("{}", R"({"hue":{"app_key":""}})"), "hue needs bridge_ip and app_key"},
      {"2 short ID", With("{}", R"({"hue":{"bridge_id":"001788FFFE00ABC"}})"),
       "hue.bridge_id must be the bridge's 16 hex digits; it's the accessories' identity in Home"},
      {"3.1 light without a name", With("{}", R"({"lights":[{"light_id":"l1"}]})"), "a light needs a name"},
      {"3.2 two lights of one name",
       With("{}", R"({"lights":[{"name":"Desk","light_id":"l1"},{"name":"Desk","light_id":"l2"}]})"),
       R"(two lights called "Desk")"},
      {"3.3 one bulb exposed twice",
       With(
           "{}",
           R"({"lights":[{"name":"Desk","light_id":"l1","expose":true},{"name":"Lamp","light_id":"l1","expose":true}]})"),
       R"(lights "Desk" and "Lamp" are the same bulb (light_id l1); show it in Home once)"},
      {"3.3 one bulb twice unexposed",
       With("{}", R"({"lights":[{"name":"Desk","light_id":"l1"},{"name":"Lamp","light_id":"l1"}]})"),
       R"(fade "Evening": needs a light)"},
      {"3.4 both ids", With("{}", R"({"lights":[{"name":"Desk","light_id":"l1","zone_id":"z1"}]})"),
       R"(light "Desk": set light_id or zone_id, not both)"},
      {"3.5 no id", With("{}", R"({"lights":[{"name":"Desk"}]})"), R"(light "Desk": needs a light_id or a zone_id)"},
      {"3.6 zone exposed", With("{}", R"({"lights":[{"name":"Desk","zone_id":"z1","expose":true}]})"),
       R"(light "Desk": only a bulb (light_id) can be exposed, not a zone)"},
      {"4.1 no name", With(R"({"name":""})"), R"(fade "": needs a name)"},
      {"4.2 no light among two", With("{}", two), R"(fade "Evening": needs a light)"},
      {"4.3 unknown light", With(R"({"light":"Hall"})"), R"(fade "Evening": no light called "Hall")"},
      {"4.4 jitter", With(R"({"jitter":2})"), R"(fade "Evening": jitter must be between 0 and 1)"},
      {"4.5 reanchor", With(R"({"reanchor":101})"), R"(fade "Evening": reanchor is in percentage points, 0 to 100)"},
      {"4.6 reanchor_sample", With(R"({"reanchor_sample":-1})"),
       R"(fade "Evening": reanchor_sample must be at least 1)"},
      {"4.7 warm_arc", With(R"({"warm_arc":2})"), R"(fade "Evening": warm_arc and amber_arc must be between 0 and 1)"},
      {"4.8 keep_spread", With(R"({"keep_spread":2})"), R"(fade "Evening": keep_spread must be between 0 and 1)"},
      {"4.9 wander", With(R"({"wander":0.2})"),
       R"(fade "Evening": wander must be between 0 and 0.1; past that it is no longer slight)"},
      {"4.10 wander_period negative", With(R"({"wander_period":"-1m"})"),
       R"(fade "Evening": wander_period cannot be negative)"},
      {"4.11 wander_period without colour", With(R"({"wander_period":"20m"})"),
       R"(fade "Evening": wander_period needs a colour to drift from: start_xy, start_kelvin or a palette)"},
      {"4.12 wander_period below a step", With(R"({"wander_period":"30s","start_kelvin":2700,"end_kelvin":2000})"),
       R"(fade "Evening": wander_period must be at least one step)"},
      {"4.13 wander without colour", With(R"({"wander":0.05})"),
       R"(fade "Evening": wander needs a colour to drift from: start_xy, start_kelvin or a palette)"},
      {"4.14 keep_spread without palette", With(R"({"keep_spread":0.5})"),
       R"(fade "Evening": keep_spread needs a palette, warm_arc or amber_arc)"},
      {"4.15 one colour", With(R"({"palette":[{"x":0.5,"y":0.4}]})"),
       R"(fade "Evening": a palette needs two or more colours)"},
      {"4.16 palette without an end", With(R"({"warm_arc":0.3})"),
       R"(fade "Evening": a palette needs an end_xy or end_kelvin to ramp towards)"},
      {"4.17 palette point", With(R"({"palette":[{"x":0.5,"y":0.4},{"x":0.5,"y":0.6}],"end_kelvin":2000})"),
       R"(fade "Evening": palette[1] 0.5,0.6 is not a chromaticity)"},
      {"4.18 lead_kelvin alone", With(R"({"lead_kelvin":2200})"), R"(fade "Evening": lead_kelvin needs a lead_in)"},
      {"4.18 lead_in alone", With(R"({"lead_in":"10m"})"),
       R"(fade "Evening": lead_in needs a lead_kelvin to start from)"},
      {"4.18 no opening colour", With(R"({"lead_in":"10m","lead_kelvin":2200})"),
       R"(fade "Evening": lead_in needs an opening colour: a palette, warm_arc, start_xy or start_kelvin)"},
      {"4.19 no fade", With(R"({"fade":null})"), R"(fade "Evening": fade is required, e.g. "4h")"},
      {"4.20 step too long", With(R"({"step":"2h"})"),
       R"(fade "Evening": step must be positive and no longer than fade)"},
      {"4.21 negative hold", With(R"({"hold":"-1m"})"), R"(fade "Evening": hold cannot be negative)"},
      {"4.22 hold without off", With(R"({"hold":"10m"})"), R"(fade "Evening": hold needs off_at_end)"},
      {"4.23 a day long", With(R"({"fade":"23h","hold":"1h","off_at_end":true})"),
       R"(fade "Evening": lead_in, fade and hold must add up to under 24h)"},
      {"4.24 bad time", With(R"({"at":"25:00"})"), R"(fade "Evening": at must be a time of day like "18:30")"},
      {"4.24 one minute digit", With(R"({"at":"7:5"})"), R"(fade "Evening": at must be a time of day like "18:30")"},
      {"4.25 negative catch-up", With(R"({"catch_up":"-1m"})"), R"(fade "Evening": catch_up cannot be negative)"},
      {"4.26 default catch-up of a short fade", With(R"({"at":"18:30","fade":"30s","step":"10s"})"),
       R"(fade "Evening": catch_up must be between a minute and 4h0m0s, and no longer than the run itself (30s))"},
      {"4.26 catch-up without at", With(R"({"catch_up":"10m"})"),
       R"(fade "Evening": catch_up needs an at: the time Home starts the fade)"},
      {"4.27 min_brightness", With(R"({"min_brightness":-1})"),
       R"(fade "Evening": min_brightness must be in (0, 100])"},
      {"4.28 curve", With(R"({"curve":-1})"),
       R"(fade "Evening": curve and color_curve must be positive (1 is linear))"},
      {"4.29 overlap", With(R"({"overlap":0.5})"), R"(fade "Evening": overlap must be at least 1)"},
      {"4.30 one kelvin", With(R"({"start_kelvin":2700})"),
       R"(fade "Evening": set both start_kelvin and end_kelvin, or neither)"},
      {"4.31 palette and start", With(R"({"warm_arc":0.3,"end_kelvin":2000,"start_kelvin":2700})"),
       R"(fade "Evening": a palette is the start colour; drop start_kelvin and start_xy)"},
      {"4.32 start_xy alone", With(R"({"start_xy":{"x":0.5,"y":0.4}})"), R"(fade "Evening": start_xy needs an end_xy)"},
      {"4.33 not a chromaticity", With(R"({"start_xy":{"x":0.8,"y":0.8},"end_xy":{"x":0.5,"y":0.4}})"),
       R"(fade "Evening": start_xy and end_xy must be chromaticities)"},
      {"4.34 xy and kelvin",
       With(R"({"start_xy":{"x":0.5,"y":0.4},"end_xy":{"x":0.5,"y":0.4},"start_kelvin":2700,"end_kelvin":2000})"),
       R"(fade "Evening": start_xy and end_xy replace the kelvin ramp; drop start_kelvin and end_kelvin)"},
      {"4.35 end_xy alone", With(R"({"end_xy":{"x":0.5,"y":0.4}})"),
       R"(fade "Evening": end_xy on its own needs start_kelvin and end_kelvin)"},
      {"4.36 color_tail", With(R"({"end_xy":{"x":0.5,"y":0.4},"start_kelvin":2700,"end_kelvin":2000,"color_tail":1})"),
       R"(fade "Evening": color_tail must be between 0 and 1 exclusive)"},
      {"4.37 kelvin", With(R"({"start_kelvin":1000,"end_kelvin":2000})"),
       R"(fade "Evening": kelvin 1000 is outside 1667K-25000K)"},
      {"4.38 brightness", With(R"({"start_brightness":101})"),
       R"(fade "Evening": brightness 101 must be between min_brightness (1) and 100)"},
      {"two fades of one name", With("{}", R"({"fades":[{"name":"A","fade":"1h"},{"name":"A","fade":"1h"}]})"),
       R"(two fades called "A")"},
      {"a repeated name fails its rules first", With("{}", R"({"fades":[{"name":"A","fade":"1h"},{"name":"A"}]})"),
       R"(fade "A": fade is required, e.g. "4h")"},
      {"unknown key at depth", With(R"({"colour":1})"), R"(json: unknown field "colour")"},
      {"unknown key in a point", With(R"({"start_xy":{"x":0.5,"y":0.4,"z":1}})"), R"(json: unknown field "z")"},
      {"a palette, warm or amber, with everything",
       With(R"({"amber_arc":0.2,"end_xy":{"x":0.5,"y":0.4},"keep_spread":0.5,
         "wander":0.05,"wander_period":"10m","lead_in":"15m","lead_kelvin":2200,"at":"7:05","hold":"30m","off_at_end":true})"),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    // One comparison serves both outcomes, with success standing as the empty text. A valid row
    // that fails prints its error, and a row that wrongly parses shows "" against the full text.
    EXPECT_EQ(got ? "" : got.error().Text(), c.err.empty() ? "" : "hue.json: " + c.err);
  }
}

// Pins the words for a JSON value of the wrong type. For a plain field they give the JSON type
// found, the key and the type wanted; a bad list element or point has no key of its own, so its
// message names none.
TEST(HueConfig, DecodingTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // after "hue.json: json: "
  } const cases[] = {
      {"text for a whole number", With(R"({"seed":"x"})"), "cannot unmarshal string into field seed of type int"},
      {"a fraction for a whole number", With(R"({"seed":1.5})"), "cannot unmarshal number into field seed of type int"},
      {"bool for an int", With(R"({"reanchor_sample":true})"),
       "cannot unmarshal boolean into field reanchor_sample of type int"},
      {"text for a number", With(R"({"jitter":"0.1"})"), "cannot unmarshal string into field jitter of type float64"},
      {"number for a text", With(R"({"name":1})"), "cannot unmarshal number into field name of type string"},
      {"number for a flag", With(R"({"off_at_end":1})"), "cannot unmarshal number into field off_at_end of type bool"},
      {"text for an optional flag", With(R"({"stop_if_off":"no"})"),
       "cannot unmarshal string into field stop_if_off of type bool"},
      {"palette not a list", With(R"({"palette":{}})"),
       "cannot unmarshal object into field palette of type []hue.XYPoint"},
      {"palette element not a point", With(R"({"palette":[1,2]})"), "cannot unmarshal number into a point"},
      {"point not an object", With(R"({"start_xy":[]})"), "cannot unmarshal array into a point"},
      {"bridge not an object", With("{}", R"({"hue":5})"), "cannot unmarshal number into field hue"},
      {"lights not a list", With("{}", R"({"lights":{}})"), "cannot unmarshal object into field lights of type []hue.Light"},
      {"fade not an object", With("{}", R"({"fades":[1]})"), "cannot unmarshal number into []hue.Fade"},
      {"dials not a flag", With("{}", R"({"dials":0})"), "cannot unmarshal number into field dials of type bool"},
      {"an array", "[]", "cannot unmarshal array into Go value of type hue.Config"},
      {"null", "null", "cannot unmarshal null into Go value of type hue.Config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "hue.json: json: " + c.err);
  }
  // Stands apart from the table because its text begins "hue.json: duration", which the table's
  // prefix "hue.json: json: " would not fit. The decoder's own complaint follows as the cause.
  auto dur = Parse(With(R"({"hold":5})"));
  ASSERT_FALSE(dur);
  EXPECT_EQ(dur.error().Text(),
            R"(hue.json: duration must be a string like "25s": json: cannot unmarshal number into Go value of type string)");

  // Whole numbers may carry a zero fraction; null leaves a field at its zero
  // value and makes an optional one absent.
  auto good = Parse(R"({"hue":{"bridge_ip":"h","bridge_id":"001788FFFE00ABCD","app_key":"k","timeout":null},
    "lights":[{"name":"Desk","light_id":"l1"}],"dials":null,
    "fades":[{"name":"E","fade":"1h","seed":4.0,"reanchor_sample":2,"jitter":null,"STOP_IF_OFF":false,"stop_if_off":null,
              "start_xy":null}]})");
  // The text above is written out because With would lose its nulls: a merge patch takes null as
  // removal, and Parse would see absent keys instead.
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->Hue.Timeout, seconds(10));
  EXPECT_FALSE(good->Dials.has_value());
  ASSERT_EQ(good->Fades.size(), 1u);
  // 4.0 passes as 4, while 1.5 for the same key is refused in the table above.
  EXPECT_EQ(good->Fades[0].Seed, 4);
  EXPECT_EQ(good->Fades[0].ReanchorSample, 2);
  // STOP_IF_OFF and stop_if_off both reach this field, the first by ignoring letter case. The
  // exact key's null prevails over the false, so the fade is back to the implied yes.
  EXPECT_FALSE(good->Fades[0].StopIfOff.has_value());
  EXPECT_FALSE(good->Fades[0].StartXY.has_value());
}

TEST(HueConfig, Defaults) {
  auto c = Parse(With(R"({"at":"18:30","lead_in":"10m","lead_kelvin":2200,"start_kelvin":2700,"end_kelvin":2000,
                          "min_brightness":5})"));
  ASSERT_TRUE(c) << c.error().Text();
  const Fade& f = c->Fades[0];
  EXPECT_EQ(f.Light, "Desk") << "the only light";
  EXPECT_EQ(f.Step, seconds(60));
  EXPECT_EQ(f.StartBrightness, 100);
  EXPECT_EQ(f.EndBrightness, 5) << "the minimum";
  EXPECT_EQ(f.Curve, 1);
  EXPECT_EQ(f.Overlap, 1.5);
  // Filled in although this fade has no end_xy, so a value here is no sign that the file set
  // color_tail.
  EXPECT_EQ(f.ColorTail, 0.25);
  EXPECT_EQ(f.ReanchorSample, 3);
  EXPECT_EQ(f.CatchUp, hours(1)) << "the window (1h10m) capped at an hour";
  EXPECT_TRUE(f.ShouldStopIfOff());
  EXPECT_TRUE(f.Coloured());
  EXPECT_EQ(c->Lights[0].Pace, milliseconds(250));
  EXPECT_TRUE(c->ShowDials());
  // 10m of lead_in, 1h of fade and no hold.
  EXPECT_EQ(f.Window(), minutes(70));
  auto stop = Parse(With(R"({"stop_if_off":false})", R"({"dials":false})"));
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->Fades[0].ShouldStopIfOff());
  EXPECT_FALSE(stop->ShowDials());
  // This fade sets neither at nor catch_up and still answers with an hour, not zero.
  EXPECT_EQ(stop->Fades[0].CatchUpIn(), hours(1));
}

// Asks at four moments whether a start may still be caught up, then once without an At. The run
// starts at 23:30 and lasts 2h, so it crosses midnight and the due start can belong to the day
// before. catch_up is unset and comes to an hour, the shorter of an hour and the window.
TEST(HueConfig, Due) {
  auto zone = platform::LoadLocation("Europe/Berlin");
  ASSERT_TRUE(zone) << zone.error().Text();
  auto c = Parse(With(R"({"at":"23:30","fade":"2h"})"));
  ASSERT_TRUE(c) << c.error().Text();
  const Fade& f = c->Fades[0];
  using date::local_days;
  auto at = [&](int d, int h, int m) -> std::chrono::system_clock::time_point {
    const date::local_seconds l = local_days{date::year(2026) / 1 / d} + hours(h) + minutes(m);
    // to_sys throws for a local time that a clock change skips or repeats. Berlin has no change in
    // mid-January, so each time used here maps to one instant.
    return zone->zone->to_sys(l);
  };
  // 23:30 on the 16th is still ahead, so the 15th's start is tried: it is 40 minutes old, within
  // the hour.
  EXPECT_EQ(f.Due(at(16, 0, 10), *zone), at(15, 23, 30)) << "yesterday's start, ten minutes after midnight";
  // 70 minutes after the start. The run itself would last until 01:30, but the catch-up limit
  // decides.
  EXPECT_EQ(f.Due(at(16, 0, 40), *zone), std::nullopt) << "past the hour of catch-up";
  EXPECT_EQ(f.Due(at(15, 23, 45), *zone), at(15, 23, 30)) << "today's";
  // Today's start is 30 minutes ahead and yesterday's is 23.5 hours old, so neither qualifies.
  EXPECT_EQ(f.Due(at(15, 23, 0), *zone), std::nullopt) << "not yet";
  // A copy, since f is a const reference into c and its At cannot be cleared.
  Fade none = f;
  none.At.clear();
  EXPECT_EQ(none.Due(at(15, 23, 45), *zone), std::nullopt);
}

}  // namespace
}  // namespace brivanta::drivers::hue
