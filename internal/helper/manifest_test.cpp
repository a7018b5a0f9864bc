/*
 * Checks the manifest's exact text, the trimming of the web address, and the two requests that are
 * written as JSON to the root settings cluster. Each test makes a Bench with the accessory counts
 * and callbacks it needs; callbacks that record their calls show which requests got through to the
 * program. Most entries are compared as whole strings, so a changed key order fails as surely as a
 * changed value. Reads and writes through the node come after Add, while Manifest is also asked
 * directly.
 */
#include "internal/helper/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/helper/testdata/bench.h"
#include "platform/json.h"
#include "tandrel/tlv/reader.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Manifest, EntriesInOrder) {
  Bench b({.Timers = 2, .Alerts = 1, .Weather = 1, .Sensors = 3}, [](Config& c) {
    c.Version = "1.2.3";
    c.Location = *platform::LoadLocation("Europe/Berlin");
    c.Notify = [](const platform::Context&, const std::string&) -> platform::Result<void> { return {}; };
    c.Push = [](const platform::Context&, const std::string&, Time) -> platform::Result<bool> { return false; };
    c.Zigbee = [] {
      // The network without an ID must vanish from the list, and the second one's type "whatever"
      // must come out as "zigbee".
      return std::vector<ManifestZigbee>{{"", "", "no id", 11, {11}, false},
                                         {"whatever", "hue-1", "Hue bridge", 15, {11, 15, 20, 25}, true}};
    };
  });
  const auto m = b.h->Manifest();
  // One bridge, eleven kinds and the one network that has an ID.
  ASSERT_EQ(m.size(), 1u + 11u + 1u);
  // Neither Where nor OnGrow is set here, so the host, address, port and grow keys are missing.
  EXPECT_EQ(m[0],
            R"({"type":"bridge","protocol":2,"version":"1.2.3","notify":["home","ntfy","push","schedules","messages"],)"
            R"("timeZone":"Europe/Berlin","page":"https://www.brivanta.com/helper"})");
  std::vector<std::string> kinds;
  for (std::size_t i = 1; i < 12; ++i) kinds.push_back((*platform::json::Parse(m[i]))["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"timer", "alert", "dates", "number", "mode", "counter", "started", "hook",
                                             "weather", "compare", "sensor"}));
  // The endpoint is that of the first timer and step the distance to the next one. The settings
  // without a minimum show none.
  EXPECT_EQ(m[1],
            R"({"type":"kind","kind":"timer","model":"Brivanta Timer","label":"Timers","count":2,"max":49,"flag":"-timers",)"
            R"("endpoint":102,"step":2,"parts":[{"role":"start","offset":0,"characteristic":"power"},)"
            R"({"role":"done","offset":1,"characteristic":"button"}],"settings":[)"
            R"({"role":"seconds","attribute":0,"type":"uint","min":1,"max":604800,"unit":"s"},)"
            R"({"role":"label","attribute":4,"type":"string","maxBytes":64},)"
            R"({"role":"remaining","attribute":5,"type":"uint","max":604800,"unit":"s","readOnly":true},)"
            R"({"role":"random","attribute":6,"type":"uint","max":604800,"unit":"s"},)"
            R"({"role":"repeat","attribute":7,"type":"uint","max":1}]})");
  EXPECT_EQ((*platform::json::Parse(m[2]))["holdSeconds"], 10);
  // Entry 4 is the number kind, which the Bench was not asked for.
  EXPECT_EQ((*platform::json::Parse(m[4]))["count"], 0) << "a kind with count 0 is listed";
  // Entry 5 is the mode kind, and its eighth state lies at offset 7. The keys come out in
  // alphabetical order here because the parsed value does not keep the order of the text.
  EXPECT_EQ((*platform::json::Parse(m[5]))["parts"][7].dump(), R"({"characteristic":"power","offset":7,"role":"state8"})");
  EXPECT_EQ((*platform::json::Parse(m[7]))["settings"].dump(), "[]");
  EXPECT_EQ(m[9],
            R"({"type":"kind","kind":"weather","model":"Brivanta Weather","label":"Weather","count":1,"max":1,"flag":"-weather",)"
            R"("endpoint":900,"step":3,"parts":[{"role":"temperature","offset":0,"characteristic":"temperature"},)"
            R"({"role":"rainSoon","offset":1,"characteristic":"contact","active":"open"},)"
            R"({"role":"frostTonight","offset":2,"characteristic":"contact","active":"open"}],"settings":[)"
            R"({"role":"latitude","attribute":21,"type":"int","min":-900000,"max":900000,"unit":"°","scale":10000,"manage":true},)"
            R"({"role":"longitude","attribute":22,"type":"int","min":-1800000,"max":1800000,"unit":"°","scale":10000,"manage":true},)"
            R"({"role":"rainHours","attribute":23,"type":"uint","min":1,"max":24,"unit":"h"},)"
            R"({"role":"frost","attribute":24,"type":"int","min":-1000,"max":1000,"unit":"°C","scale":100},)"
            R"({"role":"updated","attribute":25,"type":"uint","max":4294967295,"unit":"unix","readOnly":true}]})");
  EXPECT_EQ(m[12], R"({"type":"zigbee","id":"hue-1","name":"Hue bridge","channel":15,"channels":[11,15,20,25],"changing":true})");

  // The same list over Matter: attribute 0x11 of the root settings cluster.
  Bench plain({});
  // The list above was read without adding any endpoints; a read through the node needs them in
  // place.
  plain.Add();
  const std::string hex = plain.Read(1, kSettings, 0x11);
  // The first string is the bridge entry, short enough for the string form whose length takes one
  // byte.
  EXPECT_TRUE(hex.starts_with("16 0c")) << hex;  // an array of strings
  EXPECT_EQ(plain.h->Manifest()[0],
            R"({"type":"bridge","protocol":2,"version":"","notify":["home"],"timeZone":"Local","page":"https://www.brivanta.com/helper"})");
}

TEST(Manifest, TrimsWhere) {
  const std::string pin(64, 'a');
  // Six addresses, of which the empty one and the one of 46 bytes have to go. The one of exactly
  // 45 bytes stays, and "c" still finds the fourth place.
  Where w{std::string(70, 'h'), {"10.0.0.1", "", std::string(46, '1'), std::string(45, ':'), "b", "c"}, 8750, pin};
  Where t = trimmed(w);
  EXPECT_EQ(t.Host.size(), 63u);
  EXPECT_EQ(t.Addresses, (std::vector<std::string>{"10.0.0.1", std::string(45, ':'), "b", "c"}));
  EXPECT_EQ(t.WebPort, 8750);
  EXPECT_EQ(t.WebCert, pin);
  // A port out of range turns into 0, and a pin that is itself in order goes with it.
  EXPECT_EQ(trimmed(Where{"h", {}, 70000, pin}).WebPort, 0);
  EXPECT_EQ(trimmed(Where{"h", {}, 70000, pin}).WebCert, "");
  // 63 digits are one too few; the next case has the full 64, but its first is an upper-case
  // letter.
  EXPECT_EQ(trimmed(Where{"h", {}, 8750, pin.substr(1)}).WebCert, "");
  EXPECT_EQ(trimmed(Where{"h", {}, 8750, "A" + pin.substr(1)}).WebCert, "");

  Bench b({}, [&](Config& c) {
    // Refers to w rather than copying it, so w has to outlive the Bench.
    c.Where = [&] { return w; };
    c.OnGrow = [](const std::string&, std::int64_t) -> platform::Result<void> { return {}; };
  });
  auto bridge = *platform::json::Parse(b.h->Manifest()[0]);
  EXPECT_EQ(bridge["webPort"], 8750);
  EXPECT_EQ(bridge["grow"], 16);
  EXPECT_EQ(bridge["addresses"].size(), 4u);
}

TEST(Manifest, ZigbeeMoves) {
  std::vector<std::pair<std::string, std::int64_t>> moves;
  // What the callback returns: success until the test puts an error here. Both locals stand before
  // the Bench because its callbacks refer to them.
  platform::Result<void> answer;
  Bench b({}, [&](Config& c) {
    c.Zigbee = [] {
      return std::vector<ManifestZigbee>{{"", "", "nameless", 11, {11, 15}, false},
                                         {"", "z1", "Hue", 15, {11, 15, 20}, false},
                                         {"", "z2", "Busy", 15, {11, 15}, true},
                                         {"", "z3", "Unknown", 0, {11, 15}, false}};
    };
    c.OnZigbee = [&](const std::string& id, std::int64_t ch) {
      moves.emplace_back(id, ch);
      return answer;
    };
  });
  b.Add();
  auto write = [&](const std::string& json) { return b.Write(1, kSettings, 0x25, TextHex(json).c_str()); };
  struct Case {
    const char* json;
    const char* status;
  };
  // None of these may reach the callback. z1 is on 15 already and does not offer 25, z2 is
  // changing, z3 has channel 0, and the empty ID must not find the nameless network. The rest are
  // malformed: a key too many, a channel given as text, and no JSON at all.
  const Case cases[] = {
      {R"({"id":"z1","channel":15})", "SUCCESS"},  // its channel already: nothing to do
      {R"({"id":"z1","channel":25})", "CONSTRAINT_ERROR"},
      {R"({"id":"z2","channel":11})", "CONSTRAINT_ERROR"},
      {R"({"id":"z3","channel":11})", "CONSTRAINT_ERROR"},
      {R"({"id":"","channel":11})", "CONSTRAINT_ERROR"},
      {R"({"id":"z1","channel":11,"x":1})", "CONSTRAINT_ERROR"},
      {R"({"id":"z1","channel":"11"})", "CONSTRAINT_ERROR"},
      {R"(not json)", "CONSTRAINT_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(write(c.json), c.status);
  }
  // Even the case that succeeds neither calls the program nor writes a log line.
  EXPECT_TRUE(moves.empty());
  EXPECT_TRUE(b.lines.empty());
  EXPECT_EQ(write(R"({"id":"z1","channel":20})"), "SUCCESS");
  EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::int64_t>>{{"z1", 20}}));
  EXPECT_EQ(b.lines, (std::vector<std::string>{"a home controller moved Hue from Zigbee channel 15 to 20"}));
  answer = platform::Fail("bridge offline");
  // The fixed list still has z1 on channel 15, so 11 is a real move again and gets as far as the
  // callback's error.
  EXPECT_EQ(write(R"({"id":"z1","channel":11})"), "FAILURE");
  EXPECT_EQ(b.lines.back(), "moving z1 to Zigbee channel 11: bridge offline");
  EXPECT_EQ(write(std::string(97, ' ')), "CONSTRAINT_ERROR");
  EXPECT_EQ(b.Read(1, kSettings, 0x25), "0c 00");

  Bench none({});
  none.Add();
  // Without OnZigbee and OnGrow both attributes refuse a write as unsupported, not as a bad value.
  EXPECT_EQ(none.Write(1, kSettings, 0x25, "0c 00"), "UNSUPPORTED_WRITE");
  EXPECT_EQ(none.Write(1, kSettings, 0x24, "0c 00"), "UNSUPPORTED_WRITE");
}

TEST(Manifest, GrowRequests) {
  std::vector<std::pair<std::string, std::int64_t>> grown;
  platform::Result<void> answer;
  Bench b({.Timers = 2, .Counters = 1}, [&](Config& c) {
    c.OnGrow = [&](const std::string& flag, std::int64_t n) {
      grown.emplace_back(flag, n);
      return answer;
    };
  });
  b.Add();
  auto write = [&](const std::string& json) { return b.Write(1, kSettings, 0x24, TextHex(json).c_str()); };
  EXPECT_EQ(write(R"({"kind":"timer","count":2})"), "SUCCESS");   // not above the count
  // With 2 timers, 19 would be 17 more, one over the limit for a single request; 18 below is
  // exactly 16 more and goes through.
  EXPECT_EQ(write(R"({"kind":"timer","count":19})"), "CONSTRAINT_ERROR");  // 17 more
  // 24 more than the one counter there is, so the limit of 16 refuses it whatever the kind's
  // maximum.
  EXPECT_EQ(write(R"({"kind":"counter","count":25})"), "CONSTRAINT_ERROR");
  EXPECT_EQ(write(R"({"kind":"lamp","count":1})"), "CONSTRAINT_ERROR");
  // Grow would take a count below the present one as already met, so a negative one has to be
  // turned down before it gets there.
  EXPECT_EQ(write(R"({"kind":"timer","count":-1})"), "CONSTRAINT_ERROR");
  EXPECT_EQ(write(R"({"kind":"timer","count":3,"x":0})"), "CONSTRAINT_ERROR");
  EXPECT_TRUE(grown.empty());
  EXPECT_EQ(write(R"({"kind":"timer","count":18})"), "SUCCESS");
  EXPECT_EQ(grown, (std::vector<std::pair<std::string, std::int64_t>>{{"timers", 18}}));
  EXPECT_EQ(b.lines.back(), "a home controller asked for 18 timers (now 2); restarting to add them");
  answer = platform::Fail(ErrCountFixed);
  // The recording callback adds nothing, so there is still one counter and 3 remains a request to
  // grow. A count fixed on the command line answers as a constraint; another error, as below,
  // answers as a failure and is logged.
  EXPECT_EQ(write(R"({"kind":"counter","count":3})"), "CONSTRAINT_ERROR");
  answer = platform::Fail("disk full");
  EXPECT_EQ(write(R"({"kind":"counter","count":3})"), "FAILURE");
  EXPECT_EQ(b.lines.back(), "growing counter: disk full");
}

}  // namespace
}  // namespace brivanta::helper
